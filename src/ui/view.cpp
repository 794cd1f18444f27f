// The screen: pushing geometry into the widgets, re-rendering the transcript into the stream
// pane, and composing the frame.
#include "ui/fit.h"
#include "ui/model.h"
#include "ui/recovery_panel.h"
#include "ui/sanitize.h"
#include "ui/theme.h"

namespace ui {

namespace {
constexpr auto kHintShownFor = std::chrono::seconds(5);
}

std::string label(std::string_view text) { return sanitizeLabel(text); }

std::string Model::footerHint() const {
  if (hint.empty() || hintAt == TimePoint{}) return {};
  return now() - hintAt < kHintShownFor ? hint : std::string();
}

void Model::layout() {
  if (width < 1 || height < 1) return;
  input.setHeight(inputHeight());
  input.setWidth(maxInt(width - 6, 8));
  // A pane that shows the end keeps showing it when it gets shorter (a resize, a taller
  // composer); otherwise the newest lines would drop out of sight.
  const bool following = stream.atBottom();
  stream.setWidth(maxInt(streamWidth() - 4, 8));
  stream.setHeight(streamRows());
  if (following) stream.gotoBottom();
  ov.view = ov.kind == overlayHelp ? helpRows() : pickerHeight(height);
  pillZones = computeZones();
}

void Model::refresh() {
  layout();
  const int offset = stream.yOffset();
  const int maxOffset = maxInt(stream.totalLines() - stream.height(), 0);
  const std::vector<std::string>& lines = script->lines(maxInt(stream.width(), 16));
  // While a reply streams only its end changes: when the viewport holds the previous render,
  // hand it just the lines that changed.
  const std::size_t stable = script->stableLines();
  if (script->renders() == streamRender + 1)
    stream.replaceTail(stable, std::span(lines).subspan(stable));
  else
    stream.setLines(lines);
  streamRender = script->renders();
  if (offset >= maxOffset || busy) stream.gotoBottom();
}

void Model::scroll(int n) {
  if (n < 0)
    stream.scrollUp(-n);
  else
    stream.scrollDown(n);
}

std::pair<int, int> Model::composerInputOrigin() const { return {2, streamRows() + railRows() + 6}; }

std::string Model::renderTooSmall() const {
  const int w = maxInt(width, 1);
  const std::string lines[] = {
      truncate(styleTitle.render("Korvane"), w),
      "",
      truncate(styleWarning.render("This terminal is too small."), w),
      truncate(styleMuted.render("now  " + std::to_string(width) + " x " + std::to_string(height)), w),
      truncate(styleMuted.render("need 24 x 10"), w),
      "",
      truncate(styleMuted.render("Resize, or run"), w),
      truncate(styleMuted.render("korvane --pipe"), w),
  };
  std::string out;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

tui::View Model::view() const {
  tui::View v;
  v.altScreen = true;
  v.mouseCellMotion = !mouseReleased;
  v.windowTitle = "Korvane · " + sanitizeWindowTitle(session);
  if (width == 0 || height == 0) {
    v.content = "Starting Korvane…";
    return v;
  }
  if (tooSmall()) {
    v.content = renderTooSmall();
    return v;
  }
  std::vector<std::string> blocks{renderHeader()};
  if (railRows() > 0) blocks.push_back(renderRail());
  blocks.push_back(renderBody());
  blocks.push_back(renderComposer());
  blocks.push_back(renderFooter());
  std::string screen = tui::joinVertical(blocks);
  if (recovery.active) {
    v.content = overlayOver(blurScreen(screen), renderRecoveryPanel(recovery, width, height), width, height);
  } else if (ov.open()) {
    v.content = overlayOver(screen, ov.render(width, height), width, height);
  } else {
    v.content = std::move(screen);
    if (focus == focusPrompt) {
      if (auto c = input.cursorPosition()) {
        const auto [ox, oy] = composerInputOrigin();
        v.cursor = tui::Cursor{c->column + ox, c->row + oy};
      }
    }
  }
  return v;
}

}  // namespace ui
