// Pointer clicks: overlay rows, the approval buttons row, closing an overlay from the top rows,
// the rail chips, and the header's route and mode.
#include <string_view>
#include <vector>

#include "tui/text.h"
#include "ui/keymap/actions.h"
#include "ui/session/model.h"

namespace ui {

namespace {

// Where the header shows the route and the mode, each label with its padding, read off the
// header as drawn: each stands before a "│", the mode the last of them. None when the header
// is too narrow to show them.
std::vector<PillZone> headerZones(const Model& m) {
  const std::string bar = tui::stripEscapes(m.renderHeader());
  const std::string route = " " + label(intelligenceLabel(m.runtime.route)) + " │";
  const std::string mode = " " + label(m.runtime.mode) + " │";
  const std::size_t modeAt = bar.rfind(mode);
  if (modeAt == std::string::npos || modeAt < route.size()) return {};
  const std::size_t routeAt = bar.rfind(route, modeAt - route.size());
  if (routeAt == std::string::npos) return {};
  auto zone = [&](std::string_view id, std::size_t at, const std::string& text) {
    const int x0 = tui::width(std::string_view(bar).substr(0, at));
    return PillZone{std::string(id), x0, x0 + tui::width(text) - 1, 0};
  };
  return {zone("models", routeAt, route), zone("modes", modeAt, mode)};
}

std::optional<Cmd> runZone(Model& m, const PillZone& z, ActionFrom from) {
  const ActionInfo* action = actionNamed(z.id);
  if (!action) return std::nullopt;
  return m.runAction(*action, ActionCall{from, {}, {}});
}

}  // namespace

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
  // The chips and the header's labels run the actions their keys run.
  for (const auto& z : screen.pillZones) {
    if (y != z.y || x < z.x0 || x >= z.x1) continue;
    return runZone(*this, z, ActionFrom::Chip).value_or(Cmd::none());
  }
  if (y == 0) {
    for (const auto& z : headerZones(*this))
      if (z.x0 <= x && x < z.x1) return runZone(*this, z, ActionFrom::Header).value_or(Cmd::none());
  }
  return Cmd::none();
}

}  // namespace ui
