// The `@` list just above the composer: a title row and the best matches, the chosen one
// lit, matched characters bold.
#include <algorithm>

#include "tui/viewport.h"
#include "ui/mention/mention_list.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {
constexpr int kListRows = 8;
}

// One title row plus one to eight list rows; an empty result still keeps one row for its message.
// Three matches ask for 4 rows and twenty for 9, which a `room` of 5 cuts to 5; a negative `room`
// gives 0.
int mentionRows(const MentionState& mention, int room) {
  if (!mention.open) return 0;
  const int want = 1 + std::max(1, std::min(kListRows, static_cast<int>(mention.results.size())));
  return std::clamp(want, 0, std::max(room, 0));
}

std::string renderMention(const MentionState& mention, int width, int rows) {
  const int w = std::max(width, 1);
  std::string title = styleOverlayTitle.render(" @ FILES");
  if (mention.files)
    title += styleMuted.render(" · " + std::to_string(mention.results.size()) +
                               (mention.results.size() >= 50 ? "+" : "") +
                               " · ↑↓ move · Tab/Enter insert · Esc close");
  if (mention.listing) title += styleMuted.render(" · listing files…");
  if (!mention.note.empty()) title += styleWarning.render(" · " + mention.note);
  std::vector<std::string> out{tui::fitLine(truncate(title, w), w)};
  const int listRows = rows - 1;
  const int n = static_cast<int>(mention.results.size());
  // Scrolls just far enough to keep the selection in view: with 20 matches, 8 list rows and
  // selected 10, top is 3 and entries 3 to 10 show. The upper bound keeps the last page full.
  const int top = std::clamp(mention.selected - listRows + 1, 0, std::max(n - listRows, 0));
  for (int r = 0; r < listRows; ++r) {
    const int i = top + r;
    if (i >= n) {
      // Rows past the matches are padded so the list keeps its height; the message waits until
      // files are there and no listing runs.
      out.push_back(tui::fitLine(i == 0 && mention.files && !mention.listing
                                     ? styleMuted.render("   no file matches")
                                     : std::string(),
                                 w));
      continue;
    }
    // A result is an index into `files->paths`, so results hold only for the list they were ranked
    // from.
    const std::string& path = mention.files->paths[mention.results[static_cast<std::size_t>(i)].index];
    const std::string shown = label(path);
    const bool chosen = i == mention.selected;
    const tui::Style& base = chosen ? styleSelectedRow : styleText;
    std::string line = base.render(chosen ? " › " : "   ");
    // Matched characters in bold (positions are bytes of the path; label keeps plain paths).
    auto m = shown == path ? fuzzyMatch(path, mention.fragment) : std::nullopt;
    std::size_t k = 0;
    std::string run;
    bool runHit = false;
    // Bytes of one style gather in `run` and are rendered together: hits at 0 and 4 split
    // "src/a.h" into "s", "rc/", "a", ".h".
    auto flush = [&] {
      if (run.empty()) return;
      line += runHit ? base.bold(true).render(run) : base.render(run);
      run.clear();
    };
    for (std::size_t b = 0; b < shown.size(); ++b) {
      // One forward index is enough only while the positions ascend.
      const bool hit = m && k < m->positions.size() && m->positions[k] == b;
      if (hit) ++k;
      if (hit != runHit) flush();
      runHit = hit;
      run += shown[b];
    }
    flush();
    out.push_back(tui::fitLine(truncate(line, w), w));
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '\n';
    joined += out[i];
  }
  return joined;
}

}  // namespace ui
