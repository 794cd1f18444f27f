#pragma once
// The built-in colour palettes and looking them up by name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace ui {

struct Palette {
  std::string name;
  tui::Color accent, secondary, tertiary, success, warning, error, info;
  bool operator==(const Palette&) const = default;
};

// The six palettes, in display order (lookup takes the first match).
const std::vector<Palette>& palettes();
// The Name of every palette, in order.
std::vector<std::string> paletteNames();
// Unicode lower case, then every " ", "-" and "_" removed (other white space stays).
std::string normalisePaletteName(std::string_view name);
// The first palette whose folded name equals the folded query; nullopt on a miss.
std::optional<Palette> findPalette(std::string_view name);
// "#rrggbb" in lower-case hex.
std::string describeColor(tui::Color c);

}  // namespace ui
