// The body: the stream pane and its title.
#include <cmath>
#include <cstdio>

#include "ui/session/model.h"
#include "ui/text/fit.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

// The range picks the precision: 999 stays "999", 1234 gives "1.2k", 12345 gives "12k" and 1234567
// gives "1.2M". Negative numbers fall through to the plain form.
std::string compactCount(long long n) {
  char buf[64];
  const double v = static_cast<double>(n);
  if (n >= 1000000)
    std::snprintf(buf, sizeof buf, "%.1fM", v / 1000000.0);
  else if (n >= 10000)
    std::snprintf(buf, sizeof buf, "%.0fk", v / 1000.0);
  else if (n >= 1000)
    std::snprintf(buf, sizeof buf, "%.1fk", v / 1000.0);
  else
    std::snprintf(buf, sizeof buf, "%lld", n);
  return buf;
}

namespace {

// text as exactly n lines: cut after the n-th, or filled with empty ones.
std::string exactLines(const std::string& text, int n) {
  auto lines = tui::splitLines(text);
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Breaks go between lines, so n lines hold n - 1 of them and none trails. With n at 0 or below
    // the result is empty.
    if (i) out += '\n';
    if (static_cast<std::size_t>(i) < lines.size()) out += lines[static_cast<std::size_t>(i)];
  }
  return out;
}

// Lines wider than the box's inside would be wrapped by the box onto extra rows and push the
// composer off the screen, so they are cut to the inside.
std::string clipBlock(const std::string& text, int cells) {
  std::string out;
  bool first = true;
  for (auto line : tui::splitLines(text)) {
    if (!first) out += '\n';
    first = false;
    if (tui::width(line) > cells)
      out += truncate(line, cells);
    else
      out.append(line);
  }
  return out;
}

}  // namespace

// clockShown() compares this text between ticks, so a new elapsed time shown here is what marks
// the title for redrawing.
std::string Model::jobLabel() const {
  const double secs = turn.elapsedSeconds();
  return (turn.activeJob.empty() ? std::string("thinking") : label(turn.activeJob)) + " " +
         compactDuration(secs);
}

// Below 94 columns the stream box stands alone. From there on the sidebar goes to its left, which
// is why view() has to work out the title's column.
std::string Model::renderBody() const {
  const std::string box = styleStreamBox.width(streamWidth()).render(renderStream());
  if (screen.width < 94) return box;
  // The box takes 4 of its cells for its frame, so the content is cut to what is left.
  const std::string side = styleSidebarBox.width(sidebarWidth())
                               .render(clipBlock(renderSidebar(bodyHeight()), sidebarWidth() - 4));
  return tui::joinHorizontal(tui::VAlign::Top, {side, box});
}

// Both branches give exactly bodyHeight() lines, which keeps the composer and footer in place
// whatever the content. With a conversation the title takes the first line and the pane or the
// find view fills the rest.
std::string Model::renderStream() const {
  if (!script->hasConversation())
    return clipBlock(exactLines(renderIdle(), bodyHeight()), screen.stream.width());
  return exactLines(streamTitle() + "\n" + (find.open ? renderFoundStream() : screen.stream.view()),
                    bodyHeight());
}

std::string Model::streamTitle() const {
  std::string title = styleTitle.render("STREAM");
  if (turn.busy) {
    title += styleMuted.render(" │ ") + styleWarning.render(screen.spinFrame()) + " " +
             styleWarning.render(jobLabel());
    // The counts appear once either is above zero, so a turn that has just started shows only its
    // job and time.
    if (turn.liveIn > 0 || turn.liveOut > 0) {
      title += styleMuted.render(" │ ") + styleMuted.render("in:") +
               styleText.render(compactCount(turn.liveIn)) + styleMuted.render(" out:") +
               styleText.render(compactCount(turn.liveOut));
    }
  }
  if (!screen.stream.atBottom()) title += styleMuted.render(" │ ") + styleInfo.render("scrolled · End=live");
  // The title must stay on one row: streamTitleRow() takes a single row of the box, and a wrapped
  // title would lose its rest there.
  return truncate(title, std::max(screen.stream.width(), 8));
}

}  // namespace ui
