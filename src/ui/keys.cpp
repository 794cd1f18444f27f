// Key presses: the quit logic of Ctrl+C, the recovery panel, overlays, the surface's own key
// table, and finally the prompt editor. Also the prompt history.
#include "ui/model.h"
#include "ui/strings.h"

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
  hoverX = hoverY = -1;
  // The note that says so shows at once, not after whatever hint was fresh.
  if (mouseReleased) hintAt = TimePoint{};
}

void Model::focusPromptNow() {
  focus = FocusTarget::Prompt;
  input.focus();
}

void Model::focusStreamNow() {
  focus = FocusTarget::Stream;
  input.blur();
}

Cmd Model::handleKey(const tui::KeyMsg& key) {
  const std::string name = keyName(key);
  if (name == "ctrl+c") return handleInterrupt();
  // Raw mode turns off the terminal's own Ctrl+Z: do what it would have done.
  if (name == "ctrl+z") return Cmd::suspend();
  confirmQuit = false;
  // Mouse release works everywhere: selecting text in an overlay (a diff) is what it is for.
  if (name == "f2") {
    toggleMouse();
    return Cmd::none();
  }
  if (recovery.active) return handleRecoveryKey(name);
  if (ov.open()) return handleOverlayKey(name);

  const bool blank = trim(input.value()).empty();
  if (name == "?" && blank) return requestList("commands", "COMMANDS & KEYS");
  if (name == "up") {
    if (focus == FocusTarget::Stream) {
      scroll(-1);
      return Cmd::none();
    }
    if (input.line() == 0) {
      recallHistory(-1);
      return Cmd::none();
    }
  }
  if (name == "down") {
    if (focus == FocusTarget::Stream) {
      scroll(1);
      return Cmd::none();
    }
    if (input.line() >= input.lineCount() - 1) {
      recallHistory(+1);
      return Cmd::none();
    }
  }
  if (focus == FocusTarget::Stream && name == "home") {
    stream.gotoTop();
    return Cmd::none();
  }
  if (focus == FocusTarget::Stream && name == "end") {
    stream.gotoBottom();
    return Cmd::none();
  }
  if (name == "pgup") {
    if (stream.yOffset() > 0) stream.scrollUp(stream.height());
    return Cmd::none();
  }
  if (name == "pgdown") {
    stream.pageDown();
    return Cmd::none();
  }
  if (name == "esc") {
    if (!blank) {
      input.reset();
      setHint("Prompt cleared.");
    } else if (focus == FocusTarget::Stream) {
      focusPromptNow();
    } else {
      setHint("Nothing to close. Ctrl+C twice leaves the session.");
    }
    return Cmd::none();
  }
  if (name == "tab") {
    if (focus == FocusTarget::Stream) {
      focusPromptNow();
      setHint("Prompt focused.");
    } else {
      focusStreamNow();
      setHint("Stream focused — ↑↓ scrolls, Tab returns to the prompt.");
    }
    return Cmd::none();
  }
  if (name == "enter") {
    if (focus == FocusTarget::Prompt) return submit();
    return Cmd::none();
  }
  if (name == "ctrl+t") {
    ov = Overlay{};
    ov.kind = OverlayKind::Tasks;
    ov.title = "BACKGROUND WORK";
    ov.items = taskItems();
    return Cmd::none();
  }
  if (name == "ctrl+x") {
    if (busy) {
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
    if (bridge) bridge->kill();
    if (cancelCtx) cancelCtx();
    bridge.reset();
    cancelCtx = nullptr;
    connected = false;
    connecting = true;
    nextAttempt = 0;
    refresh();
    return startBridge(opts.workspace);
  }
  if (name == "ctrl+s") return requestList("sessions", "SESSIONS");
  if (name == "ctrl+m") return requestList("models", "MODEL ROUTE");
  if (name == "ctrl+o") return requestList("modes", "WORKFLOW MODE");
  if (name == "ctrl+d") {
    const auto [path, body] = script->lastDiff();
    ov = Overlay{};
    ov.kind = OverlayKind::Diff;
    ov.diffPath = path;
    ov.diffBody = body;
    return Cmd::none();
  }
  // Line breaks inside the prompt: keys the terminal can tell from Enter.
  if (name == "alt+enter" || name == "shift+enter" || name == "ctrl+j") {
    input.insert("\n");
    return Cmd::none();
  }
  input.update(key);
  return Cmd::none();
}

Cmd Model::handleInterrupt() {
  if (ov.open()) {
    ov.close();
    setHint("Overlay closed.");
    return Cmd::none();
  }
  if (!trim(input.value()).empty()) {
    input.reset();
    confirmQuit = true;
    setHint("Prompt cleared. Ctrl+C again leaves the session.");
    return Cmd::none();
  }
  if (!busy || confirmQuit) return shutdown();
  confirmQuit = true;
  setHint("A turn is still running. Ctrl+C again leaves; Ctrl+X cancels the turn.");
  return send("cancel");
}

void Model::recallHistory(int delta) {
  if (history.empty()) return;
  if (historyPos == -1) {
    if (delta > 0) return;
    draft = input.value();
    historyPos = static_cast<int>(history.size());
  }
  int i = historyPos + delta;
  if (i < static_cast<int>(history.size())) {
    if (i < 0) i = 0;
    historyPos = i;
    input.setValue(history[static_cast<std::size_t>(i)]);
  } else {
    historyPos = -1;
    input.setValue(draft);
  }
  input.cursorEnd();
}

void Model::rememberHistory(const std::string& text) {
  input.reset();
  if (history.empty() || history.back() != text) history.push_back(text);
  if (history.size() > 200) history.erase(history.begin(), history.end() - 200);
  historyPos = -1;
  draft.clear();
}

}  // namespace ui
