// Key presses: the quit logic of Ctrl+C, the recovery panel, overlays, the surface's own key
// table, and finally the prompt editor.
#include <utility>

#include "ui/input/wheel_keys.h"
#include "ui/session/model.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

// A key is compared by the text it typed, unless that is empty or a single blank; then by its
// keystroke name.
std::string keyName(const tui::KeyMsg& key) {
  if (key.text.empty() || key.text == " ") return key.name;
  return key.text;
}

std::string toggleHint(const std::string& label, bool on) {
  return label + (on ? " is on for this session." : " is off.");
}

}  // namespace

void Model::toggleMouse() {
  mouseReleased = !mouseReleased;
  // The pointer's last place no longer means anything: no chip stays lit while released.
  screen.hoverX = screen.hoverY = -1;
  // The note that says so shows at once, not after whatever hint was fresh.
  if (mouseReleased) hintAt = TimePoint{};
}

void Model::focusPromptNow() {
  screen.focus = FocusTarget::Prompt;
  composer.input.focus();
}

void Model::focusStreamNow() {
  screen.focus = FocusTarget::Stream;
  composer.input.blur();
}

Cmd Model::handleKey(const tui::KeyMsg& key) {
  const std::string name = keyName(key);
  if (name == "ctrl+c") return handleInterrupt();
  // Raw mode turns off the terminal's own Ctrl+Z: do what it would have done.
  if (name == "ctrl+z") return Cmd::suspend();
  // Disarmed: a hint that says Ctrl+C leaves goes with it, or the next Ctrl+C would do
  // something else than the footer says.
  if (std::exchange(confirmQuit, false) && hint.find(kQuitArmedNote) != std::string::npos)
    hintAt = TimePoint{};
  // Mouse release works everywhere: selecting text in an overlay (a diff) is what it is for.
  if (name == "f2") {
    toggleMouse();
    return Cmd::none();
  }
  if (recovery.panel.active) return handleRecoveryKey(name);
  if (overlay.open()) return handleOverlayKey(name);
  if (mouseReleased) {
    // Each key of the burst scrolls its line: the terminal sends one per line of the turn.
    if (auto lines = wheelBurstScroll(name, key.burst)) {
      scroll(*lines);
      return Cmd::none();
    }
  }
  if (historySearch.open) return handleHistorySearchKey(key);
  if (find.open) return handleFindKey(key);
  if (mention.open && (name == "up" || name == "down" || name == "tab" || name == "enter" || name == "esc"))
    return handleMentionKey(name);

  const bool blank = trim(composer.input.value()).empty();
  if (name == "?" && blank) return requestList("commands", "COMMANDS & KEYS");
  if (name == "up") {
    if (screen.focus == FocusTarget::Stream) {
      scroll(-1);
      return Cmd::none();
    }
    if (composer.input.line() == 0) {
      recallHistory(-1);
      return Cmd::none();
    }
  }
  if (name == "down") {
    if (screen.focus == FocusTarget::Stream) {
      scroll(1);
      return Cmd::none();
    }
    if (composer.input.line() >= composer.input.lineCount() - 1) {
      recallHistory(+1);
      return Cmd::none();
    }
  }
  if (screen.focus == FocusTarget::Stream && name == "home") {
    screen.stream.gotoTop();
    return Cmd::none();
  }
  if (screen.focus == FocusTarget::Stream && name == "end") {
    screen.stream.gotoBottom();
    return Cmd::none();
  }
  if (name == "pgup") {
    if (screen.stream.yOffset() > 0) screen.stream.scrollUp(screen.stream.height());
    return Cmd::none();
  }
  if (name == "pgdown") {
    screen.stream.pageDown();
    return Cmd::none();
  }
  if (name == "esc") {
    if (!blank) {
      composer.input.reset();
      setHint("Prompt cleared.");
    } else if (screen.focus == FocusTarget::Stream) {
      focusPromptNow();
    } else {
      setHint("Nothing to close. Ctrl+C twice leaves the session.");
    }
    return Cmd::none();
  }
  if (name == "tab") {
    if (screen.focus == FocusTarget::Stream) {
      focusPromptNow();
      setHint("Prompt focused.");
    } else {
      focusStreamNow();
      setHint("Stream focused — ↑↓ scrolls, Tab returns to the prompt.");
    }
    return Cmd::none();
  }
  if (name == "enter") {
    if (screen.focus == FocusTarget::Prompt) return submit();
    return Cmd::none();
  }
  if (name == "ctrl+t") {
    overlay = Overlay{};
    overlay.kind = OverlayKind::Tasks;
    overlay.title = "BACKGROUND WORK";
    overlay.items = taskItems();
    return Cmd::none();
  }
  if (name == "ctrl+x") {
    if (turn.busy) {
      setHint("Cancelling the running turn…");
      return send("cancel");
    }
    setHint("No turn is running.");
    return Cmd::none();
  }
  if (name == "ctrl+y") return copyLastReply();
  if (name == "ctrl+g") return openEditor();
  if (name == "ctrl+p") {
    autoPush = !autoPush;
    setHint(toggleHint("Sync to main", autoPush));
    return Cmd::none();
  }
  if (name == "ctrl+l") {
    livePreview = !livePreview;
    setHint(toggleHint("Chrome preview", livePreview));
    return Cmd::none();
  }
  if (name == "ctrl+r") {
    setHint("Reconnecting the runtime now.");
    if (conn.bridge) conn.bridge->kill();
    if (conn.cancel) conn.cancel();
    conn.bridge.reset();
    conn.cancel = nullptr;
    conn.dial();
    conn.nextAttempt = 0;
    refresh();
    return startBridge(opts.workspace);
  }
  if (name == "ctrl+f") return openFind();
  if (name == "alt+v" && runtime.takesAttachments) return attachClipboardImage();
  if (name == "alt+r") {
    openHistorySearch();
    return Cmd::none();
  }
  if (name == "ctrl+s") return requestList("sessions", "SESSIONS");
  if (name == "ctrl+m") return requestList("models", "MODEL ROUTE");
  if (name == "ctrl+o") return requestList("modes", "WORKFLOW MODE");
  if (name == "ctrl+d") {
    const auto [path, body] = script->lastDiff();
    overlay = Overlay{};
    overlay.kind = OverlayKind::Diff;
    overlay.diffPath = path;
    overlay.diffBody = body;
    return Cmd::none();
  }
  // Line breaks inside the prompt: keys the terminal can tell from Enter.
  if (name == "alt+enter" || name == "shift+enter" || name == "ctrl+j") {
    composer.input.insert("\n");
    return Cmd::none();
  }
  composer.input.update(key);
  return syncMention();
}

Cmd Model::handleInterrupt() {
  if (find.open || historySearch.open) {
    if (find.open) closeFind(true);
    historySearch = HistorySearch{};
    refresh();
    return Cmd::none();
  }
  // The agent's dialogs wait for an answer: Ctrl+C gives the one Esc gives there, so the
  // turn never stalls on a dialog that is no longer shown.
  if (overlay.kind == OverlayKind::Approval) return answerApproval(false);
  if (overlay.kind == OverlayKind::Clarify) return handleOverlayKey("esc");
  if (overlay.open()) {
    overlay.close();
    setHint("Overlay closed.");
    return Cmd::none();
  }
  if (!trim(composer.input.value()).empty()) {
    composer.input.reset();
    mention.open = false;
    layout();
    confirmQuit = true;
    setHint("Prompt cleared. Ctrl+C again leaves the session.");
    return Cmd::none();
  }
  if (!turn.busy || confirmQuit) return shutdown();
  confirmQuit = true;
  setHint("A turn is still running. Ctrl+C again leaves; Ctrl+X cancels the turn.");
  return send("cancel");
}

}  // namespace ui
