// The model's calls into an open overlay's keys (overlays/): each hands the overlay the parts it
// changes and sends the frame a key answers the runtime with.
#include "ui/overlays/overlay_keys.h"
#include "ui/session/model.h"

namespace ui {

namespace {

OverlayKeys keysOf(Model& m) {
  return OverlayKeys{m.overlay,
                     *m.script,
                     m.runtime.mode,
                     m.theme,
                     m.turn.busy,
                     m.screen.width,
                     m.screen.height,
                     [&m](const std::string& text) { m.setHint(text); },
                     [&m] { m.refresh(); },
                     [&m](const std::string& command) {
                       m.composer.input.setValue(command + " ");
                       m.composer.input.cursorEnd();
                       m.focusPromptNow();
                     }};
}

Cmd sent(Model& m, KeyReply reply) {
  if (!reply) return Cmd::none();
  return m.send(reply->kind, std::move(reply->params));
}

}  // namespace

Cmd Model::handleOverlayKey(const std::string& key) {
  return sent(*this, keysOf(*this).handleOverlayKey(key));
}

Cmd Model::acceptOverlay() { return sent(*this, keysOf(*this).acceptOverlay()); }

Cmd Model::answerApproval(bool approved, const std::string& option) {
  return sent(*this, keysOf(*this).answerApproval(approved, option));
}

std::optional<int> Model::findOverlayItemAt(int x, int y) const {
  // Nothing is drawn over a screen that is too small or under the recovery panel.
  if (!overlay.open() || tooSmall() || recovery.panel.active) return std::nullopt;
  return overlayItemAt(overlay, x, y, screen.width, screen.height);
}

std::vector<core::ListItem> Model::taskItems() const {
  return ui::taskItems(turn.busy, turn.turns, turn.busy ? turn.elapsedSeconds() : 0.0, turn.activeJob,
                       runtime.agents);
}

}  // namespace ui
