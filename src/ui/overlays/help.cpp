// The help overlay: the key table (the program's actions, ui/keymap) and the runtime's commands.
#include <algorithm>
#include <vector>

#include "tui/text.h"
#include "ui/keymap/actions.h"
#include "ui/overlays/overlay.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

constexpr int kKeyCells = 12;

// Drawn in blocks of up to 20 keys, each two columns filled top to bottom (left one first),
// so keys added after a block never move the ones in it.
constexpr std::size_t kKeysPerBlock = 20;

// Full blocks give ten lines each, and a last partial block half its keys rounded up: 27 keys make
// 10 + 4 = 14 lines. renderHelp must split the keys the same way.
int allKeyRows(bool pickerCommands, bool attachKey) {
  const std::size_t n = helpKeys(pickerCommands, attachKey).size();
  const std::size_t last = n % kKeysPerBlock;
  return static_cast<int>(n / kKeysPerBlock * (kKeysPerBlock / 2) + (last + 1) / 2);
}

}  // namespace

// At least one line stays however short the screen; h = 24 allows 10. listLayout starts from this
// number and may lower it when the whole box would not fit.
int helpKeyRows(int h, bool pickerCommands, bool attachKey) {
  return std::min(allKeyRows(pickerCommands, attachKey), std::max(h - 14, 1));
}

std::string keyRow(int keyCells, int cellCells, std::string_view key, std::string_view action) {
  std::string k = tui::width(key) > keyCells ? truncate(key, keyCells) : std::string(key);
  return styleText.render(padLine(k, keyCells)) +
         styleMuted.render(truncate(action, std::max(cellCells - keyCells, 4)));
}

std::string Overlay::renderHelp(int w, int h) const {
  const auto rows = visible();
  // The dereference needs a list kind, which Help is. firstLine counts the border, the padding and
  // the lines pushed below, so a line added here must be added in listLayout too, or a click picks
  // the wrong row.
  const auto g = *listLayout(w, h);
  const int n = static_cast<int>(rows.size());
  std::vector<std::string> lines;
  lines.push_back(styleOverlayTitle.render("COMMANDS & KEYS"));
  if (!filter.empty())
    lines.push_back(styleSectionTitle.render("filter ") + styleText.render(sanitizeLabel(filter)));
  lines.emplace_back();
  const int keyRows = g.keyRows;
  lines.push_back(styleAgentLabel.render("keys") + (keyRows < allKeyRows(pickerCommands, attachKey)
                                                        ? styleMuted.render("  more in a taller window")
                                                        : std::string()));
  // Two columns plus 4 cells of margin and gap fill the inner width: w = 86 gives c = 38, and 2 *
  // 38 + 4 = 80 = w - 6.
  const int c = std::max(w - 10, 24) / 2;
  const int firstKeyLine = static_cast<int>(lines.size());
  const std::vector<HelpKey> table = helpKeys(pickerCommands, attachKey);
  const std::size_t keys = table.size();
  for (std::size_t base = 0; base < keys; base += kKeysPerBlock) {
    const std::size_t end = std::min(base + kKeysPerBlock, keys);
    // A block of 7 keys has 4 rows: key 0 stands beside key 4, and key 3 stands alone because 3 +
    // 4 is past the end.
    const std::size_t rows = (end - base + 1) / 2;
    for (std::size_t i = base; i < base + rows; ++i) {
      std::string line = "  " + keyRow(kKeyCells, c, table[i].key, table[i].text);
      if (i + rows < end)
        line = padLine(line, c + 4) + keyRow(kKeyCells, c, table[i + rows].key, table[i + rows].text);
      // Lines past keyRows are dropped, which keeps the table at the height listLayout counted.
      if (static_cast<int>(lines.size()) - firstKeyLine < keyRows) lines.push_back(std::move(line));
    }
  }
  lines.emplace_back();
  lines.push_back(styleAgentLabel.render("commands") + styleMuted.render("  Enter inserts into the prompt"));
  if (n == 0) lines.push_back(styleMuted.render("  no command matches that filter"));
  // The frame takes 6 cells, the marker 2 and the name 18, which leaves w - 26.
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
