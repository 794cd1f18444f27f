// The read-mostly overlays: help (key table and the runtime's commands), the diff viewer and
// the background-work list.
#include <algorithm>
#include <iterator>

#include "tui/text.h"
#include "ui/overlays/overlay.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"
#include "ui/transcript/transcript.h"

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
};

constexpr int kKeyCells = 12;

// The diff as drawn: runtime text made safe, trailing line breaks dropped, one entry a line.
std::vector<std::string> diffText(const std::string& body) {
  std::string text = trim(body).empty() ? std::string("No diff has been produced in this session yet.")
                                        : expandTabs(sanitizeBody(body));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines;
  for (auto l : tui::splitLines(text)) lines.emplace_back(l);
  return lines;
}

}  // namespace

constexpr std::size_t kKeysPerBlock = 20;

namespace {

int allKeyRows() {
  const std::size_t n = std::size(kKeyTable);
  const std::size_t last = n % kKeysPerBlock;
  return static_cast<int>(n / kKeysPerBlock * (kKeysPerBlock / 2) + (last + 1) / 2);
}

}  // namespace

int helpKeyRows(int h) { return std::min(allKeyRows(), std::max(h - 14, 1)); }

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
  const int keyRows = helpKeyRows(h);
  lines.push_back(styleAgentLabel.render("keys") +
                  (keyRows < allKeyRows() ? styleMuted.render("  more in a taller window") : std::string()));
  const int c = std::max(w - 10, 24) / 2;
  const int firstKeyLine = static_cast<int>(lines.size());
  const std::size_t keys = std::size(kKeyTable);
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

int Overlay::diffRows(int h) { return std::clamp(h - 10, 4, 28); }

int Overlay::diffMaxTop(int h) const {
  return std::max(static_cast<int>(diffText(diffBody).size()) - diffRows(h), 0);
}

std::string Overlay::renderDiff(int w, int h) const {
  const auto text = diffText(diffBody);
  const ScrollPage p = pageAt(diffTop, diffRows(h), static_cast<int>(text.size()));
  std::string head = styleOverlayTitle.render("DIFF");
  if (!diffPath.empty()) head += "  " + styleMuted.render(sanitizeLabel(diffPath));
  std::string shown;
  for (int i = p.top; i < p.end; ++i) {
    if (i > p.top) shown += '\n';
    shown += text[static_cast<std::size_t>(i)];
  }
  const std::string drawn = ui::renderDiff(shown, w - 6);
  std::vector<std::string> page;
  for (auto l : tui::splitLines(drawn)) page.emplace_back(l);
  return scrolledBox({std::move(head), ""}, page, p, "↑↓ scroll · PgUp/PgDn page · Esc close", w);
}

ScrollPage pageAt(int top, int rows, int n) {
  ScrollPage p;
  p.n = n;
  p.top = std::max(std::min(top, n - rows), 0);
  p.end = std::min(p.top + rows, n);
  return p;
}

std::string scrolledBox(std::vector<std::string> head, const std::vector<std::string>& page,
                        const ScrollPage& p, std::string_view keys, int w) {
  std::vector<std::string> lines = std::move(head);
  lines.insert(lines.end(), page.begin(), page.end());
  if (p.end - p.top < p.n) {
    lines.emplace_back();
    lines.push_back(styleMuted.render("lines " + std::to_string(p.top + 1) + "–" + std::to_string(p.end) +
                                      " of " + std::to_string(p.n)));
  }
  lines.emplace_back();
  lines.push_back(styleMuted.render(std::string(keys)));
  return overlayBox(lines, w);
}

std::optional<int> scrolledTop(const std::string& key, int top) {
  if (key == "up" || key == "k") return top - 1;
  if (key == "down" || key == "j") return top + 1;
  if (key == "pgup") return top - 10;
  if (key == "pgdown") return top + 10;
  if (key == "home") return 0;
  return std::nullopt;
}

std::string Overlay::renderTasks(int w, int h) const {
  const auto rows = visible();
  const auto g = *listLayout(w, h);
  std::vector<std::string> lines;
  lines.push_back(styleOverlayTitle.render("BACKGROUND WORK"));
  lines.emplace_back();
  if (rows.empty()) {
    lines.push_back(styleMuted.render("  Nothing is running in the background."));
    lines.push_back(styleMuted.render("  Long tool calls and shell commands appear here while they run."));
  }
  for (int i = g.scroll; i < g.scroll + g.shown; ++i)
    lines.push_back(renderRow(i == cursor, rowBudget(w), rows[static_cast<std::size_t>(i)]));
  lines.emplace_back();
  lines.push_back(styleMuted.render("Esc close · Ctrl+X cancels the running turn"));
  return overlayBox(lines, w);
}

}  // namespace ui
