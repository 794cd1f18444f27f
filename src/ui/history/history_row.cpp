// The row above the composer while the history search is open: the query and the prompt it
// found.
#include <algorithm>

#include "tui/text.h"
#include "tui/viewport.h"
#include "ui/history/history_prompt.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

// Each newline becomes a visible mark, so a prompt of several lines fits one row: "a\nb" gives "a
// ⏎ b".
std::string flatPrompt(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += " ⏎ ";
    else
      out.push_back(c);
  }
  return out;
}

// Must spell the same text as the start of the row in renderHistoryRow, or the cursor lands beside
// the query's end.
std::string historyPrefix(const std::string& query) { return " (history) `" + label(query); }

}  // namespace

int historyRowCursor(const HistorySearch& historySearch, int width) {
  // The query "abc" gives 12 + 3 = column 15; in a row 10 wide the cursor stops at 9.
  return std::min(tui::width(historyPrefix(historySearch.query)), std::max(width - 1, 0));
}

std::string renderHistoryRow(const HistorySearch& historySearch, const Composer& composer, int width) {
  const int w = std::max(width, 1);
  std::string row = styleInfoBold.render(" (history)") + styleText.render(" `" + label(historySearch.query)) +
                    styleText.render("`: ");
  // The index must still lie within the composer's history; only -1 is caught here.
  if (historySearch.index >= 0)
    row +=
        styleText.render(label(flatPrompt(composer.history[static_cast<std::size_t>(historySearch.index)])));
  else
    row += styleWarning.render("no match");
  return tui::fitLine(truncate(row, w), w);
}

}  // namespace ui
