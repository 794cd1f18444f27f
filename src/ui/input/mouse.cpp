// Pointer clicks: overlay rows, the approval buttons row, closing an overlay from the top rows,
// and the rail chips.
#include "ui/session/model.h"

namespace ui {

Cmd Model::handleClick(const tui::MouseMsg& m) {
  if (m.button != tui::MouseButton::Left || m.action != tui::MouseAction::Press) return Cmd::none();
  // Nothing clickable is drawn on the too-small screen or under the recovery panel.
  if (tooSmall() || recovery.panel.active) return Cmd::none();
  const int x = m.x, y = m.y;
  if (overlay.open()) {
    if (auto row = findOverlayItemAt(x, y)) {
      overlay.cursor = *row;
      return acceptOverlay();
    }
    if (overlay.kind == OverlayKind::Approval) {
      // The whole buttons row counts: its left half approves, its right half denies.
      const int w = overlayWidth(screen.width);
      if (const auto line = overlay.approvalButtonsLine(w, screen.height)) {
        const BoxPlacement p = placeBox(*line + 5, w, screen.width, screen.height);
        if (*line < p.head && y == p.top + *line && p.left <= x && x < p.left + w && x < screen.width)
          return answerApproval(x < p.left + w / 2);
      }
    }
    if (y < 3) {
      overlay.close();
      setHint("Overlay closed.");
    }
    return Cmd::none();
  }
  for (const auto& z : screen.pillZones) {
    if (y != z.y || x < z.x0 || x >= z.x1) continue;
    // The chips do exactly what their keys do.
    if (z.id == "push") return handleKey(tui::KeyMsg{"ctrl+p", ""});
    if (z.id == "preview") return handleKey(tui::KeyMsg{"ctrl+l", ""});
    if (z.id == "tasks") return handleKey(tui::KeyMsg{"ctrl+t", ""});
    if (z.id == "help") return requestList("commands", "COMMANDS & KEYS");
    break;
  }
  return Cmd::none();
}

}  // namespace ui
