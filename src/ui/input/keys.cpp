// Key presses: the quit logic of Ctrl+C, the recovery panel, overlays, the search rows and the
// mention list, the program's actions (ui/actions), and finally the prompt editor.
#include <optional>
#include <utility>

#include "ui/input/wheel_keys.h"
#include "ui/keymap/actions.h"
#include "ui/session/model.h"
#include "ui/session/queued_prompt.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

// A key is compared by the text it typed, unless that is empty or a single blank; then by its
// keystroke name.
std::string keyName(const tui::KeyMsg& key) {
  if (key.text.empty() || key.text == " ") return key.name;
  return key.text;
}

// The action of the table that a key runs at this stage, when it applies.
std::optional<Cmd> runKey(Model& m, const std::string& name, KeyStage stage) {
  const ActionInfo* action = actionForKey(name, stage);
  if (!action) return std::nullopt;
  return m.runAction(*action, ActionCall{ActionFrom::Key, name, {}});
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
  if (auto cmd = runKey(*this, name, KeyStage::First)) return *cmd;
  // Disarmed: a hint that says Ctrl+C leaves goes with it, or the next Ctrl+C would do
  // something else than the footer says.
  if (std::exchange(confirmQuit, false) && hint.find(kQuitArmedNote) != std::string::npos)
    hintAt = TimePoint{};
  // Mouse release works everywhere: selecting text in an overlay (a diff) is what it is for.
  if (auto cmd = runKey(*this, name, KeyStage::Anywhere)) return *cmd;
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
  // Esc on a blank composer drops the text queued for the next turn before anything else.
  if (name == "esc" && trim(composer.input.value()).empty() && dropQueuedPrompt(*this, false))
    return Cmd::none();
  if (auto cmd = runKey(*this, name, KeyStage::Screen)) return *cmd;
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
  if (dropQueuedPrompt(*this, true)) return Cmd::none();
  if (!turn.busy || confirmQuit) return shutdown();
  confirmQuit = true;
  setHint("A turn is still running. Ctrl+C again leaves; Ctrl+X cancels the turn.");
  return send("cancel");
}

}  // namespace ui
