// The body (stream pane and sidebar) and the composer.
#include <cmath>
#include <cstdio>

#include "ui/session/model.h"
#include "ui/text/fit.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

// Shortens a count by size: 950 stays "950", 1500 becomes "1.5k", 12345 becomes "12k" and 2500000
// becomes "2.5M". Negative numbers fall through to the last case and are printed in full.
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
    // The newline goes between lines and not after the last; one more would add a row.
    if (i) out += '\n';
    if (static_cast<std::size_t>(i) < lines.size()) out += lines[static_cast<std::size_t>(i)];
  }
  return out;
}

// Lines wider than the box's inside would be wrapped by the box onto extra rows and push the
// composer off the screen, so they are cut to the inside.
std::string clipBlock(const std::string& text, int cells) {
  std::string out;
  // A flag instead of a test for empty output, because the first line may itself be empty and
  // still needs its newline.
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

// Names the running job, or "thinking" when none is set, with the time since the turn began.
// clockShown() compares this text from frame to frame, so a change in it is what gets the title
// redrawn.
std::string Model::jobLabel() const {
  const double secs = turn.elapsedSeconds();
  return (turn.activeJob.empty() ? std::string("thinking") : label(turn.activeJob)) + " " +
         compactDuration(secs);
}

std::string Model::renderBody() const {
  const std::string box = styleStreamBox.width(streamWidth()).render(renderStream());
  // Below 94 columns the sidebar is left out and the stream box stands alone.
  if (screen.width < 94) return box;
  // The 4 cells taken off are the box's own edges, left and right.
  const std::string side = styleSidebarBox.width(sidebarWidth())
                               .render(clipBlock(renderSidebar(bodyHeight()), sidebarWidth() - 4));
  return tui::joinHorizontal(tui::VAlign::Top, {side, box});
}

// Both branches give exactly bodyHeight() lines, so the composer and footer keep their place
// whatever the content.
std::string Model::renderStream() const {
  // Before the first conversation the idle screen fills the pane. It has no title row, which is
  // why viewBands() does not redraw the title alone in that state.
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
    // The counters appear once either of them is above zero, so a turn that has just begun shows
    // no zeros.
    if (turn.liveIn > 0 || turn.liveOut > 0) {
      title += styleMuted.render(" │ ") + styleMuted.render("in:") +
               styleText.render(compactCount(turn.liveIn)) + styleMuted.render(" out:") +
               styleText.render(compactCount(turn.liveOut));
    }
  }
  if (!screen.stream.atBottom()) title += styleMuted.render(" │ ") + styleInfo.render("scrolled · End=live");
  // The title must stay on one row, since view() and streamTitleRow() count on it being the single
  // line under the box's top border.
  return truncate(title, std::max(screen.stream.width(), 8));
}

std::string Model::renderComposer() const {
  const int a = std::max(screen.width, 10);
  const bool wide = screen.width >= 94;
  const std::string value = composer.input.value();
  const std::string trimmed = trim(value);
  // Counts the text as typed, including blanks at its ends, while the command test below uses the
  // trimmed text.
  const std::string count = std::to_string(tui::charCount(value));
  std::string mode;
  // The order sets what wins: a running turn hides the focus and typing hints, and focus on the
  // stream hides what the prompt contains.
  if (turn.busy) {
    mode = styleWarning.render("WORKING") +
           styleMuted.render(wide ? " │ Ctrl+X cancels │ next prompt waits" : " │ ⌃X cancels");
  } else if (screen.focus == FocusTarget::Stream) {
    mode = wide ? styleInfo.render("STREAM FOCUS") + styleMuted.render(" │ Up/Down scroll │ Tab=prompt")
                : styleInfo.render("STREAM") + styleMuted.render(" │ Up/Down scroll │ Tab back");
  } else if (!trimmed.empty() && trimmed[0] == '/') {
    // Leading blanks do not matter, so "  /help" also counts as a command.
    mode =
        styleAgentLabel.render("COMMAND") + styleMuted.render(" │ " + count + " chars │ Enter=run │ ?=list");
  } else if (!value.empty()) {
    mode = styleMuted.render("PROMPT │ " + count + " chars │ Enter=send │ Esc=clear");
  } else {
    mode = styleMuted.render(wide ? "PROMPT │ Enter=send │ Alt+Enter=newline │ ?=help"
                                  : "PROMPT │ Enter=send │ ?=help");
  }
  // A mode line that wrapped would push the input down a row, away from where
  // composerInputOrigin() places the cursor.
  mode = truncate(mode, std::max(a - 6, 8));
  const tui::Style& box = turn.busy ? styleComposerBusyBox : styleComposerBox;
  return box.width(a - 2).render(mode + "\n" + composer.input.view());
}

}  // namespace ui
