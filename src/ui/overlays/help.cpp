// The help overlay: the key table and the runtime's commands.
#include <algorithm>
#include <iterator>

#include "tui/text.h"
#include "ui/overlays/overlay.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

struct KeyEntry {
  const char* key;
  const char* action;
};

// Drawn in blocks of up to 20 keys, each two columns filled top to bottom (left one first),
// so keys added at the end never move the ones before them.
constexpr KeyEntry kKeyTable[] = {
    {"Enter", "send the prompt"},
    {"Alt+Enter", "newline inside the prompt"},
    {"Esc", "close an overlay, or clear the prompt"},
    {"Ctrl+X", "cancel the running turn"},
    {"Ctrl+C", "clear the prompt, then quit"},
    {"? or /help", "commands and keys"},
    {"Ctrl+M", "model route picker"},
    {"Ctrl+S", "session picker"},
    {"Ctrl+O", "workflow mode picker"},
    {"Ctrl+T", "background work"},
    {"Ctrl+D", "last diff"},
    {"Ctrl+P", "toggle sync-to-main"},
    {"Ctrl+L", "toggle Chrome preview"},
    {"Ctrl+Y", "copy the last reply"},
    {"Ctrl+R", "reconnect the runtime"},
    {"Tab", "move focus: prompt / stream"},
    {"Up/Down", "prompt history, or scroll"},
    {"PgUp/PgDn", "page the stream"},
    {"Home/End", "jump to the top or bottom"},
    // Searching.
    {"Ctrl+F", "find in the transcript"},
    {"Alt+R", "search the prompt history"},
    {"@", "mention a file of the workspace"},
    {"F2", "release or take the mouse"},
    {"Ctrl+G", "edit the prompt in $EDITOR"},
    // Last, and only for a runtime that takes attachments: the others' help stays as it was.
    {"Alt+V", "attach the clipboard's image"},
};

std::size_t keyCount(bool attachKey) { return std::size(kKeyTable) - (attachKey ? 0 : 1); }

constexpr int kKeyCells = 12;

}  // namespace

constexpr std::size_t kKeysPerBlock = 20;

namespace {

int allKeyRows(bool attachKey) {
  const std::size_t n = keyCount(attachKey);
  const std::size_t last = n % kKeysPerBlock;
  return static_cast<int>(n / kKeysPerBlock * (kKeysPerBlock / 2) + (last + 1) / 2);
}

}  // namespace

int helpKeyRows(int h, bool attachKey) { return std::min(allKeyRows(attachKey), std::max(h - 14, 1)); }

std::string keyRow(int keyCells, int cellCells, std::string_view key, std::string_view action) {
  std::string k = tui::width(key) > keyCells ? truncate(key, keyCells) : std::string(key);
  return styleText.render(padLine(k, keyCells)) +
         styleMuted.render(truncate(action, std::max(cellCells - keyCells, 4)));
}

std::string Overlay::renderHelp(int w, int h) const {
  const auto rows = visible();
  const auto g = *listLayout(w, h);
  const int n = static_cast<int>(rows.size());
  std::vector<std::string> lines;
  lines.push_back(styleOverlayTitle.render("COMMANDS & KEYS"));
  if (!filter.empty())
    lines.push_back(styleSectionTitle.render("filter ") + styleText.render(sanitizeLabel(filter)));
  lines.emplace_back();
  const int keyRows = g.keyRows;
  lines.push_back(styleAgentLabel.render("keys") + (keyRows < allKeyRows(attachKey)
                                                        ? styleMuted.render("  more in a taller window")
                                                        : std::string()));
  const int c = std::max(w - 10, 24) / 2;
  const int firstKeyLine = static_cast<int>(lines.size());
  const std::size_t keys = keyCount(attachKey);
  for (std::size_t base = 0; base < keys; base += kKeysPerBlock) {
    const std::size_t end = std::min(base + kKeysPerBlock, keys);
    const std::size_t rows = (end - base + 1) / 2;
    for (std::size_t i = base; i < base + rows; ++i) {
      std::string line = "  " + keyRow(kKeyCells, c, kKeyTable[i].key, kKeyTable[i].action);
      if (i + rows < end)
        line =
            padLine(line, c + 4) + keyRow(kKeyCells, c, kKeyTable[i + rows].key, kKeyTable[i + rows].action);
      if (static_cast<int>(lines.size()) - firstKeyLine < keyRows) lines.push_back(std::move(line));
    }
  }
  lines.emplace_back();
  lines.push_back(styleAgentLabel.render("commands") + styleMuted.render("  Enter inserts into the prompt"));
  if (n == 0) lines.push_back(styleMuted.render("  no command matches that filter"));
  const int detailCells = std::max(w - 26, 8);
  // The highlight spans the row but stays inside the box's inner width (w - 6).
  const tui::Style selectedStyle = styleSelectedRow.width(std::max(w - 6, 4));
  for (int i = g.scroll; i < g.scroll + g.shown; ++i) {
    const auto& it = rows[static_cast<std::size_t>(i)];
    std::string text = padLine(sanitizeLabel(it.id), 18);
    const std::string detail = sanitizeLabel(it.detail);
    if (!detail.empty()) text += styleMuted.render(truncate(detail, detailCells));
    lines.push_back(i == cursor ? selectedStyle.render("▸ " + text) : styleSubtle.render("  " + text));
  }
  const int perPage = window(helpHeight(h));
  if (perPage < n) lines.push_back(styleMuted.render(rangeCounter(g.scroll, perPage, n)));
  lines.emplace_back();
  lines.push_back(styleMuted.render("↑↓ move · Enter insert · type to filter · Esc close"));
  return overlayBox(lines, w);
}

}  // namespace ui
