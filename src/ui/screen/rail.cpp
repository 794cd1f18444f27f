// The rail under the header: four chips (two switches, two overlay openers) that run their
// actions (ui/actions), where each sits on the screen, and whether the pointer is on one.
#include "tui/layout.h"
#include "tui/text.h"
#include "ui/keymap/actions.h"
#include "ui/session/model.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

// Counts the cells of the " • " that renderRail() puts between chips. railChips() and
// computeZones() add this number, so a change to either one alone moves the click zones off the
// drawn chips.
constexpr int kSeparatorCells = 3;  // " • "
constexpr int kRailRow = 1;         // the screen row right under the header

// The label is followed by a space even without a key. The key gets its own muted style before the
// whole text is styled, and the padding adds one cell on each side, which the zone widths include.
std::string chip(const std::string& glyph, const std::string& label, const std::string& key, tui::Color fg,
                 bool hovered) {
  std::string text = glyph + " " + label + " ";
  if (!key.empty()) text += styleMuted.render(key);
  tui::Style s = tui::Style{}.padding(0, 1).foreground(fg);
  if (hovered) s = s.background(colorHighlight).underline().bold();
  return s.render(text);
}

// The key of the action a chip runs, as the chip prints it.
std::string keyOf(std::string_view action) {
  const ActionInfo* a = actionNamed(action);
  return a ? chipKey(a->keys[0]) : std::string();
}

}  // namespace

std::string pill(const std::string& label, const std::string& key, bool on, bool hovered) {
  return chip(on ? "●" : "○", label, key, on ? colorSuccess : colorTextMuted, hovered);
}

std::string actionPill(const std::string& label, const std::string& key, bool open, bool hovered) {
  return chip(open ? "▾" : "▸", label, key, open ? colorAccent : colorTextMuted, hovered);
}

// i is a chip's position in allRailChips(). The zones come from the last layout() and keep that
// order, so a chip dropped for lack of room has no zone and answers false. The right edge x1 is
// already outside the chip.
bool Model::isChipHovered(int i) const {
  if (i < 0 || static_cast<std::size_t>(i) >= screen.pillZones.size()) return false;
  const PillZone& z = screen.pillZones[static_cast<std::size_t>(i)];
  return screen.hoverY == z.y && z.x0 <= screen.hoverX && screen.hoverX < z.x1;
}

// The order matters: the number given to isChipHovered() must be the chip's own position here. The
// long labels start at 94 columns, the width at which renderBody() also adds the sidebar.
std::vector<ChipSpec> Model::allRailChips() const {
  const bool wide = screen.width > 93;
  return {
      {pill(wide ? "SYNC MAIN" : "SYNC", keyOf("push"), autoPush, isChipHovered(0)), "push"},
      {pill(wide ? "PREVIEW" : "PREV", keyOf("preview"), livePreview, isChipHovered(1)), "preview"},
      {actionPill("TASKS", keyOf("tasks"), overlay.kind == OverlayKind::Tasks, isChipHovered(2)), "tasks"},
      {actionPill(wide ? "HELP" : "?", wide ? keyOf("help") : "", overlay.kind == OverlayKind::Help,
                  isChipHovered(3)),
       "help"},
  };
}

// Keeps the leading chips that fit between the one-cell paddings. The first one too wide ends the
// list, even if a later one would fit, so positions stay the same as in allRailChips(). With two
// chips of 12 cells, the pair needs 12 + 3 + 12 = 27; at width 28 the limit is 26 and only the
// first stays.
std::vector<ChipSpec> Model::railChips() const {
  const int limit = std::max(screen.width - 2, 0);
  std::vector<ChipSpec> out;
  int total = 0;
  for (auto& c : allRailChips()) {
    total += tui::width(c.text) + (out.empty() ? 0 : kSeparatorCells);
    if (total > limit) break;
    out.push_back(std::move(c));
  }
  return out;
}

// Walks the same chips as renderRail(), adding up widths. A first chip of 12 cells gets x0 = 1 and
// x1 = 13, and the next starts at 16, so the separator belongs to no chip.
std::vector<PillZone> Model::computeZones() const {
  std::vector<PillZone> zones;
  if (railRows() == 0) return zones;
  int x = 1;  // the rail's left padding
  for (const auto& c : railChips()) {
    if (!zones.empty()) x += kSeparatorCells;
    PillZone z;
    z.id = c.action;
    z.y = kRailRow;
    z.x0 = x;
    z.x1 = x + tui::width(c.text);
    zones.push_back(z);
    x = z.x1;
  }
  return zones;
}

std::string Model::renderRail() const {
  const auto chips = railChips();
  if (chips.empty()) return {};
  std::vector<std::string> blocks;
  const std::string sep = styleMuted.render(" • ");
  for (const auto& c : chips) {
    if (!blocks.empty()) blocks.push_back(sep);
    blocks.push_back(c.text);
  }
  std::string rail =
      tui::Style{}.width(screen.width).padding(0, 1).render(tui::joinHorizontal(tui::VAlign::Center, blocks));
  // Fills the second row that railRows() reports, so the rows below sit where the layout counts
  // them.
  if (railRows() == 2) rail += "\n";
  return rail;
}

}  // namespace ui
