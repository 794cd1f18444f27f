// Placeholders for the overlay drawing, overlay keys, the rail and the mouse until they land:
// overlays close on Esc and draw nothing; the rail is blank; clicks do nothing.
#include "ui/model.h"
#include "ui/palette.h"

namespace ui {

std::string overlay::render(int, int) const { return {}; }

std::vector<core::ListItem> themeItems(const std::string& current) {
  std::vector<core::ListItem> rows;
  for (const auto& p : palettes()) {
    core::ListItem it;
    it.ID = it.Label = p.Name;
    it.Active = p.Name == current;
    it.Detail = "accent " + describeColor(p.Accent);
    rows.push_back(std::move(it));
  }
  return rows;
}

std::string overlayOver(const std::string& screen, const std::string&, int, int) { return screen; }

Cmd Model::handleOverlayKey(const std::string& key) {
  if (key == "esc" || key == "q") ov.close();
  return Cmd::none();
}

Cmd Model::acceptOverlay() { return Cmd::none(); }

std::optional<int> Model::findOverlayItemAt(int, int) const { return std::nullopt; }

Cmd Model::handleClick(const tui::MouseMsg&) { return Cmd::none(); }

Cmd Model::copyLastReply() const { return Cmd::none(); }

std::vector<pillZone> Model::computeZones() const { return {}; }

std::string Model::renderRail() const {
  std::string out;
  for (int i = 1; i < railRows(); ++i) out += '\n';
  return out;
}

}  // namespace ui
