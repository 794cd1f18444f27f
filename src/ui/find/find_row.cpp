// The row above the composer while the find prompt is open, and the stream's rows with its
// matches marked.
#include <algorithm>

#include "tui/text.h"
#include "ui/find/find_prompt.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

// Every match in reverse video; the current one also bold and underlined.
constexpr std::string_view kMatchMark = "\x1b[7m";
constexpr std::string_view kCurrentMark = "\x1b[1;4;7m";

// Shared by findRowCursor() and renderFindRow(), so the cursor's column agrees with the drawn row.
std::string findPrefix() { return " Find: "; }

}  // namespace

int findRowCursor(const FindState& find, int width) {
  const std::string before = findPrefix() + label(find.query);
  // The prefix takes 7 columns, so a label 3 wide puts the cursor at column 10; on a screen 8 wide
  // it stops at 7, the last column.
  return std::min(tui::width(before), std::max(width - 1, 0));
}

std::string renderFindRow(const FindState& find, int width) {
  const int w = std::max(width, 1);
  std::string row = styleInfoBold.render(findPrefix()) + styleText.render(label(find.query));
  const auto& ms = find.engine.matches();
  std::string count;
  if (!find.query.empty()) {
    // Checked before the matches: until the index is in place, an empty list does not mean that
    // nothing matches.
    if (find.indexing || find.stale)
      count = styleMuted.render("  searching…");
    else if (ms.empty())
      count = styleWarning.render("  no match");
    else
      count = styleInfo.render("  " + std::to_string(find.current + 1) + "/" + std::to_string(ms.size()) +
                               (find.engine.capped() ? "+" : ""));
  }
  row += count + styleMuted.render("  Enter/↑ older · Shift+Enter/↓ newer · Esc back · Ctrl+F stay");
  return tui::fitLine(truncate(row, w), w);
}

std::string renderFoundStream(const FindState& find, const tui::Viewport& stream) {
  const auto& ms = find.engine.matches();
  const int top = stream.yOffset();
  const int rows = stream.height();
  std::string out;
  // Needs the matches sorted by line; from the first one at or below the top row, `it` only moves
  // forward with the rows.
  auto it =
      std::lower_bound(ms.begin(), ms.end(), top, [](const FindMatch& m, int line) { return m.line < line; });
  for (int r = 0; r < rows; ++r) {
    if (r > 0) out.push_back('\n');
    const int line = top + r;
    const std::string_view text = line < stream.totalLines() ? stream.lineAt(line) : "";
    auto end = it;
    while (end != ms.end() && end->line == line) ++end;
    if (end == it) {
      out += tui::fitLine(text, stream.width());
      continue;
    }
    // find.current counts over all matches, highlightLine() within this row's: if the row's first
    // match has index 5, a current of 6 becomes 1. A current match in another row falls outside
    // the span and marks none here.
    const int current = find.current - static_cast<int>(it - ms.begin());
    out += tui::fitLine(highlightLine(text, std::span(it, end), current, kMatchMark, kCurrentMark),
                        stream.width());
    it = end;
  }
  return out;
}

}  // namespace ui
