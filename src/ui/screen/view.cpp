// The screen: pushing geometry into the widgets, re-rendering the transcript into the stream
// pane, and composing the frame.
#include "ui/recovery/recovery_panel.h"
#include "ui/session/model.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {
constexpr auto kHintShownFor = std::chrono::seconds(5);
}

// A hint shows while it is younger than kHintShownFor: at 4.9 seconds it is there, at 5 it is
// gone. Nothing clears it here; the text just changes with the clock, and noteClock() notices
// that.
std::string Model::footerHint() const {
  std::string shown;
  if (!hint.empty() && hintAt != TimePoint{} && now() - hintAt < kHintShownFor) shown = hint;
  // An armed quit stays on screen for as long as it is armed, whatever hint came since.
  if (!confirmQuit || shown.find("Ctrl+C again") != std::string::npos) return shown;
  return shown.empty() ? std::string(kQuitArmedNote) : shown + " · " + std::string(kQuitArmedNote);
}

// Must run before anything reads the pane's size or the chip zones after a resize. Until the
// screen has a size it leaves the widgets alone.
void Model::layout() {
  if (screen.width < 1 || screen.height < 1) return;
  composer.input.setHeight(inputHeight());
  composer.input.setWidth(std::max(screen.width - 6, 8));
  // A pane that shows the end keeps showing it when it gets shorter (a resize, a taller
  // composer); otherwise the newest lines would drop out of sight.
  const bool following = screen.stream.atBottom();
  // At least 8 cells are kept on a very narrow screen, so the pane's width never reaches zero or
  // goes negative.
  screen.stream.setWidth(std::max(streamWidth() - 4, 8));
  screen.stream.setHeight(streamRows());
  if (following) screen.stream.gotoBottom();
  overlay.view = overlay.kind == OverlayKind::Help ? helpRows() : pickerHeight(screen.height);
  screen.pillZones = computeZones();
}

void Model::refresh() {
  layout();
  // Read after layout() but before the lines are replaced, so the test at the end asks whether the
  // pane showed the end of the old content.
  const int offset = screen.stream.yOffset();
  const int maxOffset = std::max(screen.stream.totalLines() - screen.stream.height(), 0);
  const std::vector<std::string>& lines = script->lines(std::max(screen.stream.width(), 16));
  // While a reply streams only its end changes, and a new entry past the limit only drops the
  // oldest lines: when the viewport holds the previous render, hand it just the difference.
  if (script->renders() == screen.streamRender + 1) {
    // The difference is only usable when exactly one render happened since the pane was filled;
    // with none or several, the whole list is set. If 100 lines lose 10 at the front and 85 are
    // kept, the pane drops 10, keeps the first 85 of the remaining 90 and takes the new lines from
    // index 85 on.
    const Transcript::LineChange change = script->lastChange();
    screen.stream.dropFront(change.dropped);
    screen.stream.replaceTail(change.kept, std::span(lines).subspan(change.kept));
  } else
    screen.stream.setLines(lines);
  screen.streamRender = script->renders();
  // The find prompt holds the stream where its match is, even while a reply streams.
  if (find.open) {
    syncFind();
    return;
  }
  // With 100 lines and a height of 20 the last offset is 80: a pane at 80 follows the end, one at
  // 79 stays. While a turn is busy the pane goes to the end from either place.
  if (offset >= maxOffset || turn.busy) screen.stream.gotoBottom();
}

// Compares what the clock shows now with the last look and marks just the regions whose text
// differs. A changed countdown marks everything, because an overlay has no band of its own in
// viewBands().
void Model::noteClock() {
  const ClockFace face = clockShown();
  if (face.job != lastClock.job) screen.damage |= ViewState::kRegionStreamTitle;
  if (face.hint != lastClock.hint) screen.damage |= ViewState::kRegionFooter;
  if (face.countdown != lastClock.countdown) screen.damage |= ViewState::kRegionAll;
  lastClock = face;
}

void Model::prepareFrame() {
  // Whatever the clock changed since the last tick is drawn with the rest, at one instant.
  holdNow();
  noteClock();
  // Taken after noteClock(), so changes made by the clock belong to this frame. viewBands()
  // consumes the copy, while marks set later collect for the next one.
  screen.frameDamage = std::exchange(screen.damage, 0u);
  // Many changes between two frames cost one refresh, since handleBridgeEvent() skips its own
  // while this flag is set.
  if (screen.dirty) {
    screen.dirty = false;
    refresh();
  }
}

// Parts that are not on screen keep their defaults, so their appearing or vanishing counts as a
// change too. The countdown is cut to whole seconds: 4.7 left reads as 4, which limits its redraws
// to one a second.
Model::ClockFace Model::clockShown() const {
  ClockFace f;
  if (turn.busy) f.job = jobLabel();
  f.hint = footerHint();
  if (overlay.open() && overlay.deadline != TimePoint{})
    f.countdown = std::chrono::duration_cast<std::chrono::seconds>(overlay.deadline - now()).count();
  return f;
}

// Renders the title in a box of the stream's width and takes the second row, the one under the top
// border, with the side borders included.
std::string Model::streamTitleRow() const {
  const std::string box = styleStreamBox.width(streamWidth()).render(streamTitle());
  const std::size_t first = box.find('\n');
  if (first == std::string::npos) return {};
  const std::size_t second = box.find('\n', first + 1);
  return box.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// An empty list means nothing changed; nullopt means bands cannot stand for the frame, because
// everything is marked or the last composed page does not match this screen. Reading the damage
// clears it, so a second call in the same frame finds none.
std::optional<std::vector<tui::RowBand>> Model::viewBands() {
  const unsigned d = std::exchange(screen.frameDamage, 0u);
  std::vector<tui::RowBand> bands;
  if (d == 0) return bands;
  if ((d & ViewState::kRegionAll) || !composed.valid || composed.width != screen.width ||
      composed.height != screen.height)
    return std::nullopt;
  if (d & ViewState::kRegionHeader) {
    std::string header = renderHeader();
    // A header of another height would shift every row below it, so the recorded positions would
    // no longer hold. The footer is checked for the same reason.
    if (tui::blockHeight(header) != composed.headerRows) return std::nullopt;
    bands.push_back({0, 0, std::move(header)});
  }
  if ((d & ViewState::kRegionStreamTitle) && composed.titleTop >= 0) {
    if (!script->hasConversation()) return std::nullopt;
    bands.push_back({composed.titleTop, composed.titleLeft, streamTitleRow()});
  }
  if (d & ViewState::kRegionFooter) {
    std::string footer = renderFooter();
    if (tui::blockHeight(footer) != composed.footerRows) return std::nullopt;
    bands.push_back({composed.footerTop, 0, std::move(footer)});
  }
  return bands;
}

void Model::scroll(int n) {
  if (n < 0)
    screen.stream.scrollUp(-n);
  else
    screen.stream.scrollDown(n);
}

// The rows above the input are added up, so each optional row pushes it down. With 20 stream rows
// and 1 rail row it sits at row 27, or 28 with the search row open.
std::pair<int, int> Model::composerInputOrigin() const {
  return {2, streamRows() + railRows() + 6 + (searchRowOpen() ? 1 : 0) + mentionRows()};
}

std::string Model::renderTooSmall() const {
  const int w = std::max(screen.width, 1);
  const std::string lines[] = {
      truncate(styleTitle.render("Korvane"), w),
      "",
      truncate(styleWarning.render("This terminal is too small."), w),
      truncate(
          styleMuted.render("now  " + std::to_string(screen.width) + " x " + std::to_string(screen.height)),
          w),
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
  // Cleared first, so the early returns and the pages under a panel or overlay leave no positions
  // behind, and viewBands() then asks for a full frame.
  composed.valid = false;
  tui::View v;
  v.altScreen = true;
  v.mouseCellMotion = !mouseReleased;
  v.windowTitle = "Korvane · " + sanitizeWindowTitle(runtime.session);
  if (paintsBackground())
    v.canvas = {tui::CellColor::rgb(colorText.r, colorText.g, colorText.b),
                tui::CellColor::rgb(colorCanvas.r, colorCanvas.g, colorCanvas.b)};
  if (screen.width == 0 || screen.height == 0) {
    v.content = "Starting Korvane…";
    return v;
  }
  if (tooSmall()) {
    v.content = renderTooSmall();
    return v;
  }
  std::vector<std::string> blocks{renderHeader()};
  if (railRows() > 0) blocks.push_back(renderRail());
  const std::size_t bodyAt = blocks.size();
  blocks.push_back(renderBody());
  if (searchRowOpen()) blocks.push_back(renderSearchRow());
  if (mentionRows() > 0) blocks.push_back(renderMention());
  blocks.push_back(renderComposer());
  blocks.push_back(renderFooter());
  std::string page = tui::joinVertical(blocks);
  // Positions are recorded only for a bare page. With a panel or overlay on top, a band drawn at
  // them would paint over it.
  if (!recovery.panel.active && !overlay.open()) {
    // Where the parts that change alone sit, so a frame can compose just them.
    ComposedLayout c;
    c.valid = true;
    c.width = screen.width;
    c.height = screen.height;
    c.headerRows = tui::blockHeight(blocks.front());
    int top = 0;
    // Sums every block but the last, the footer: heights of 3, 1, 20 and 5 above it put it at row
    // 29.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) top += tui::blockHeight(blocks[i]);
    c.footerTop = top;
    c.footerRows = tui::blockHeight(blocks.back());
    if (script->hasConversation()) {
      const std::string& body = blocks[bodyAt];
      int bodyTop = 0;
      for (std::size_t i = 0; i < bodyAt; ++i) bodyTop += tui::blockHeight(blocks[i]);
      c.titleTop = bodyTop + 1;  // under the box's top border
      // The title row is as wide as the stream box, so what remains of the body's first row is the
      // sidebar at its left. A body of 120 cells and a title row of 90 give column 30; without a
      // sidebar the result is 0.
      c.titleLeft =
          tui::width(std::string_view(body).substr(0, body.find('\n'))) - tui::width(streamTitleRow());
    }
    composed = c;
  }
  // The recovery panel wins over an open overlay. Neither branch sets a cursor.
  if (recovery.panel.active) {
    v.content =
        overlayOver(blurScreen(page), renderRecoveryPanel(recovery.panel, screen.width, screen.height),
                    screen.width, screen.height);
  } else if (overlay.open()) {
    v.content = overlayOver(page, overlay.render(screen.width, screen.height), screen.width, screen.height);
  } else {
    v.content = std::move(page);
    if (searchRowOpen()) {
      v.cursor = tui::Cursor{searchRowCursor(), streamRows() + railRows() + 4};
    } else if (screen.focus == FocusTarget::Prompt) {
      if (auto c = composer.input.cursorPosition()) {
        const auto [ox, oy] = composerInputOrigin();
        v.cursor = tui::Cursor{c->column + ox, c->row + oy};
      }
    }
  }
  return v;
}

}  // namespace ui
