// The pickers (models, sessions, modes, tools, themes): the list box and the theme list. Their
// keys are the list keys of overlay_keys.cpp, which also accepts the row picked.
#include "ui/overlays/overlay.h"
#include "ui/text/sanitize.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace ui {

std::string Overlay::renderPicker(int w, int h) const {
  const auto rows = visible();
  const auto g = *listLayout(w, h);
  const int n = static_cast<int>(rows.size());
  std::vector<std::string> lines;
  lines.push_back(styleOverlayTitle.render(sanitizeLabel(title)));
  if (!filter.empty())
    lines.push_back(styleSectionTitle.render("filter ") + styleText.render(sanitizeLabel(filter)));
  lines.emplace_back();
  if (n == 0)
    lines.push_back(styleMuted.render("  nothing matches — Backspace clears the filter, Esc closes"));
  for (int i = g.scroll; i < g.scroll + g.shown; ++i)
    lines.push_back(renderRow(i == cursor, rowBudget(w), rows[static_cast<std::size_t>(i)]));
  const int perPage = window(pickerHeight(h));
  if (perPage < n) lines.push_back(styleMuted.render(rangeCounter(g.scroll, perPage, n)));
  lines.emplace_back();
  lines.push_back(styleMuted.render("↑↓ move · Enter select · type to filter · Esc close"));
  return overlayBox(lines, w);
}

std::vector<core::ListItem> themeItems(const std::string& current) {
  std::vector<core::ListItem> rows;
  for (const auto& p : palettes()) {
    core::ListItem it;
    it.id = it.label = p.name;
    it.active = p.name == current;
    it.detail = "accent " + describeColor(p.accent);
    rows.push_back(std::move(it));
  }
  return rows;
}

}  // namespace ui
