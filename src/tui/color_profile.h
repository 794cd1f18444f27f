#pragma once
// Colours as the terminal can show them. The program describes colours in 24 bits (or as
// palette indices from SGR text); the colour profile decides what reaches the terminal.
#include <cstdint>
#include <string>

namespace tui {

enum class ColorProfile { NoColor, Ansi16, Ansi256, TrueColor };

// NO_COLOR non-empty → NoColor; COLORTERM truecolor/24bit → TrueColor; TERM containing
// "256color" → Ansi256; otherwise Ansi16. Null pointers count as unset.
ColorProfile detectColorProfile(const char* noColor, const char* colorTerm, const char* term);
// The same, read from the process environment.
ColorProfile detectColorProfile();

// One colour as written in SGR: the terminal default, a palette index (0-15 are the 16 basic
// colours, 16-255 the xterm-256 cube and grey ramp) or 24-bit RGB.
struct CellColor {
  enum Kind : uint8_t { Default, Indexed, Rgb };
  Kind kind = Default;
  uint8_t index = 0;
  uint8_t r = 0, g = 0, b = 0;

  static CellColor indexed(int i) { return CellColor{Indexed, static_cast<uint8_t>(i), 0, 0, 0}; }
  static CellColor rgb(uint8_t r, uint8_t g, uint8_t b) { return CellColor{Rgb, 0, r, g, b}; }
  bool operator==(const CellColor&) const = default;
};

// The xterm palette entry for an index (0-255).
CellColor paletteRgb(int index);
// Nearest xterm-256 index (16-255: cube or grey ramp) to an RGB colour.
int nearest256(uint8_t r, uint8_t g, uint8_t b);
// Nearest of the 16 basic colours to an RGB colour.
int nearest16(uint8_t r, uint8_t g, uint8_t b);

// The colour as this profile can show it: NoColor → Default, Ansi16 → index 0-15,
// Ansi256 → RGB becomes an index, TrueColor → unchanged.
CellColor fitColor(CellColor c, ColorProfile profile);

// Appends the SGR parameters selecting `c` as foreground (or background) to `out`,
// e.g. "31", "38;5;208", "48;2;10;20;30", "39".
void appendSgrColor(std::string& out, CellColor c, bool background);

}  // namespace tui
