// The update loop: one handler per message, and the dispatch that picks it.
#include <utility>
#include <variant>

#include "ui/session/model.h"

namespace ui {

namespace {

// A visitor made of the lambdas it is given.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Cmd Model::update(Msg&& msg) {
  releaseNow();  // the last frame's instant is over
  // The clock's messages say themselves what they changed; focus reports and the mouse reports
  // still on their way after the mouse was released change nothing; anything else may change
  // anything.
  const bool quiet = std::holds_alternative<tui::SpinnerTickMsg>(msg) ||
                     std::holds_alternative<TickMsg>(msg) || std::holds_alternative<tui::FocusMsg>(msg) ||
                     (mouseReleased && std::holds_alternative<tui::MouseMsg>(msg));
  if (!quiet) screen.damage |= ViewState::kRegionAll;
  Cmd cmd =
      std::visit(Overloaded{
                     [this](BridgeReadyMsg&& m) { return handleBridgeReady(std::move(m)); },
                     [this](RecoveryStepMsg&& m) { return handleRecoveryStep(m); },
                     [this](ReconnectMsg&& m) { return handleReconnect(m); },
                     [this](RecoveryDoneMsg&& m) {
                       handleRecoveryDone(m);
                       return Cmd::none();
                     },
                     // Another surface took the session over, or the terminal went away: leave as on quit.
                     [this](tui::SignalMsg&&) { return shutdown(); },
                     [this](auto&& m) { return on(std::move(m)); },
                 },
                 std::move(msg));
  // Whatever marked the find prompt's index stale (opening it, a stream that changed a lot),
  // the index is built again off the loop.
  if (find.stale && !find.indexing) return Cmd::batch({std::move(cmd), startFindIndex()});
  return cmd;
}

Cmd Model::on(tui::MouseMsg&& m) {
  // Released: the terminal selects text; a report still on its way does nothing.
  if (mouseReleased) return Cmd::none();
  if (m.button == tui::MouseButton::WheelUp || m.button == tui::MouseButton::WheelDown) {
    if (m.action == tui::MouseAction::Press) scroll(m.button == tui::MouseButton::WheelUp ? -3 : 3);
    return Cmd::none();
  }
  if (m.action == tui::MouseAction::Motion) {
    screen.hoverX = m.x;
    screen.hoverY = m.y;
    if (overlay.open()) {
      if (auto row = findOverlayItemAt(m.x, m.y)) {
        overlay.cursor = *row;
        overlay.syncScroll(overlay.view > 0 ? overlay.view : pickerHeight(screen.height));
      }
    }
    return Cmd::none();
  }
  if (m.action == tui::MouseAction::Press) return handleClick(m);
  return Cmd::none();
}

Cmd Model::on(tui::BackgroundColorMsg&& m) {
  const double luma = 0.2126 * m.r + 0.7152 * m.g + 0.0722 * m.b;
  const bool wasPainted = paintsBackground();
  lightTerminal = luma >= 128;
  if (paintsBackground() != wasPainted) screen.damage |= ViewState::kRegionAll;
  return Cmd::none();
}

bool Model::paintsBackground() const {
  switch (opts.settings.background) {
    case BackgroundMode::Paint:
      return true;
    case BackgroundMode::Terminal:
      return false;
    case BackgroundMode::Auto:
      break;
  }
  return lightTerminal.value_or(false);
}

Cmd Model::on(tui::SpinnerTickMsg&& m) {
  if (turn.busy)
    screen.damage |=
        ViewState::kRegionHeader | ViewState::kRegionStreamTitle;  // drawn only while a turn runs
  if (auto delay = screen.spin.update(m)) {
    const tui::SpinnerTickMsg next = screen.spin.tick();
    return Cmd::after(*delay, [next](TimePoint) { return Msg{next}; });
  }
  return Cmd::none();
}

Cmd Model::on(TickMsg&&) {
  if (recovery.panel.active) {
    ++recovery.panel.spin;
    screen.damage |= ViewState::kRegionAll;  // the recovery panel's spinner
  }
  ++screen.frame;
  // Draw only what the passing time changed: the elapsed seconds, a hint running out, a
  // dialog's countdown. New stream content is drawn by the next frame, not by the tick.
  noteClock();
  if (turn.busy) return tickEvery(std::chrono::milliseconds(50));
  if (screen.repaint) {
    screen.repaint = false;
    return Cmd::batch({tickEvery(std::chrono::milliseconds(200)), Cmd::clearScreen()});
  }
  return tickEvery(std::chrono::milliseconds(200));
}

Cmd Model::on(tui::KeyMsg&& m) {
  Cmd c = handleKey(m);
  layout();
  return c;
}

Cmd Model::on(ClipboardMsg&& m) {
  copying = false;
  if (m.ok && !m.terminal.empty()) {
    // The terminal never confirms such a write: say where it went, no more.
    setHint("Last reply sent to the terminal's clipboard (OSC 52).");
    return Cmd::writeRaw(std::move(m.terminal));
  }
  if (m.ok && m.notKept > 0)
    setHint("Last reply copied to the clipboard, without its first " + byteCount(m.notKept) + " (not kept).");
  else if (m.ok)
    setHint("Last reply copied to the clipboard.");
  else
    setHint("Could not reach the clipboard: " + (m.err ? m.err->text : std::string("unknown error")));
  return Cmd::none();
}

Cmd Model::on(tui::FocusMsg&& m) {
  termFocused = m.focused;
  return Cmd::none();
}

Cmd Model::on(EditorMsg&& m) {
  if (!m.ok) {
    setHint("Prompt unchanged: " + m.err);
    return Cmd::none();
  }
  composer.input.setValue(m.text);
  composer.input.cursorEnd();
  if (screen.focus != FocusTarget::Prompt) focusPromptNow();
  if (composer.input.length() == composer.input.charLimit() &&
      composer.input.length() < tui::charCount(m.text))
    setHint("The editor's text was cut at the prompt's limit of 200,000 characters.");
  else
    setHint("Prompt taken from the editor. Enter sends it.");
  layout();
  return Cmd::none();
}

Cmd Model::on(BridgeEventMsg&& m) {
  const bool turnEnd = m.kind == core::EventKind::Frame && m.frame.kind == core::FrameKind::TurnEnd;
  Cmd c = handleBridgeEvent(std::move(m));
  // The footer says the turn is over from now on: the stream shows the whole reply from
  // now on too, so nothing (a wheel turn, PageUp) ever acts on an older, shorter one.
  if (turnEnd && screen.dirty) {
    screen.dirty = false;
    refresh();
  }
  return c;
}

Cmd Model::on(tui::WindowSizeMsg&& m) {
  screen.width = m.width;
  screen.height = m.height;
  layout();
  refresh();
  return Cmd::none();
}

// A paste goes to the prompt editor when it has the keys.
Cmd Model::on(tui::PasteMsg&& m) {
  if (!overlay.open() && searchRowOpen()) {
    // A query is one line: the paste's first.
    const std::string first = m.text.substr(0, m.text.find_first_of("\r\n"));
    for (std::size_t i = 0; i < first.size();) {
      const std::size_t at = i;
      const char32_t c = tui::decodeRune(first, i);
      if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) continue;
      (find.open ? find.query : historySearch.query) += first.substr(at, i - at);
    }
    if (find.open)
      runFind();
    else
      searchHistory(static_cast<int>(composer.history.size()) - 1);
    return Cmd::none();
  }
  if (!overlay.open() && screen.focus == FocusTarget::Prompt) {
    const std::size_t before = composer.input.length();
    composer.input.paste(m);
    notePaste(composer.attachments, m.text, opts.workspace);
    // The editor keeps what fits its limit; say so rather than drop the rest unseen.
    if (composer.input.length() == composer.input.charLimit() &&
        composer.input.length() - before < tui::charCount(m.text))
      setHint("Paste cut at the prompt's limit of 200,000 characters; the rest was left out.");
    // A paste that makes or extends an `@` word filters the list as typing does.
    return syncMention();
  }
  return Cmd::none();
}

}  // namespace ui
