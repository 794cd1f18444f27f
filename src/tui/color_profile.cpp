/*
 * Reduces colours to what a terminal supports and writes them as SGR parameters. The profile comes
 * from environment text; fitColor then maps a colour into it, using squared RGB distance against
 * the xterm palette, and appendSgrColor encodes the result. Appending does not consult the
 * profile, so a colour has to be fitted first.
 */
#include "tui/color_profile.h"

#include <cstdlib>
#include <cstring>

#include "tui/decimal.h"

namespace tui {

namespace {

// xterm's default values for the 16 basic colours.
constexpr uint8_t kBasic[16][3] = {
    {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},   {0, 0, 238}, {205, 0, 205},
    {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// Left squared because only comparisons matter; the largest value, 3 * 255 * 255, fits an int
// easily.
int distance2(int r1, int g1, int b1, int r2, int g2, int b2) {
  const int dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  return dr * dr + dg * dg + db * db;
}

int cubeStep(int v) {
  // Midpoints between the cube levels 0, 95, 135, 175, 215, 255.
  if (v < 48) return 0;
  // Needs its own case because the first gap is 95 wide and the others 40: the formula below would
  // give 0 for 48 to 74. From 115 on it holds: 154 gives 2 and 155 gives 3.
  if (v < 115) return 1;
  return (v - 35) / 40;
}

}  // namespace

ColorProfile detectColorProfile(const char* noColor, const char* colorTerm, const char* term) {
  if (noColor && *noColor) return ColorProfile::NoColor;
  // Exact, case-sensitive matches; any other COLORTERM value falls through to TERM.
  if (colorTerm && (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0))
    return ColorProfile::TrueColor;
  if (term && std::strstr(term, "256color")) return ColorProfile::Ansi256;
  return ColorProfile::Ansi16;
}

ColorProfile detectColorProfile() {
  return detectColorProfile(std::getenv("NO_COLOR"), std::getenv("COLORTERM"), std::getenv("TERM"));
}

CellColor paletteRgb(int index) {
  if (index < 16) return CellColor::rgb(kBasic[index][0], kBasic[index][1], kBasic[index][2]);
  if (index < 232) {
    // Base-6 digits, red first: index 208 gives 192, digits 5, 2, 0, so (255, 135, 0).
    const int i = index - 16;
    return CellColor::rgb(static_cast<uint8_t>(kCubeLevels[i / 36]),
                          static_cast<uint8_t>(kCubeLevels[(i / 6) % 6]),
                          static_cast<uint8_t>(kCubeLevels[i % 6]));
  }
  const auto v = static_cast<uint8_t>(8 + 10 * (index - 232));
  return CellColor::rgb(v, v, v);
}

int nearest256(uint8_t r, uint8_t g, uint8_t b) {
  const int ri = cubeStep(r), gi = cubeStep(g), bi = cubeStep(b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cubeDist = distance2(r, g, b, kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  const int avg = (r + g + b) / 3;
  // Rounds to the nearest ramp step, which run from 8 to 238 in tens. An average of 255 gives 25,
  // hence the clamp to 23.
  int grey = avg < 8 ? 0 : (avg - 8 + 5) / 10;
  if (grey > 23) grey = 23;
  const int gv = 8 + 10 * grey;
  const int greyDist = distance2(r, g, b, gv, gv, gv);
  // A tie goes to the cube. For (128, 128, 128) the cube offers 135s at distance 147 and the ramp
  // an exact 128, so the result is 244.
  return greyDist < cubeDist ? 232 + grey : cube;
}

int nearest16(uint8_t r, uint8_t g, uint8_t b) {
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    const int d = distance2(r, g, b, kBasic[i][0], kBasic[i][1], kBasic[i][2]);
    // Strictly less, so the lowest index wins a tie.
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

CellColor fitColor(CellColor c, ColorProfile profile) {
  if (c.kind == CellColor::Default) return c;
  switch (profile) {
    case ColorProfile::NoColor:
      return CellColor{};
    case ColorProfile::TrueColor:
      return c;
    case ColorProfile::Ansi256:
      return c.kind == CellColor::Rgb ? CellColor::indexed(nearest256(c.r, c.g, c.b)) : c;
    case ColorProfile::Ansi16:
      if (c.kind == CellColor::Indexed && c.index < 16) return c;
      // Higher indices go through RGB: 208 becomes (255, 135, 0), which is nearest to basic colour
      // 3.
      if (c.kind == CellColor::Indexed) c = paletteRgb(c.index);
      return CellColor::indexed(nearest16(c.r, c.g, c.b));
  }
  return c;
}

void appendSgrColor(std::string& out, CellColor c, bool background) {
  switch (c.kind) {
    case CellColor::Default:
      out += background ? "49" : "39";
      return;
    case CellColor::Indexed:
      if (c.index < 8) {
        appendInt(out, (background ? 40 : 30) + c.index);
      } else if (c.index < 16) {
        // Bright colours have their own code range: index 9 as foreground gives 91, as background
        // 101.
        appendInt(out, (background ? 100 : 90) + c.index - 8);
      } else {
        out += background ? "48;5;" : "38;5;";
        appendInt(out, c.index);
      }
      return;
    case CellColor::Rgb:
      out += background ? "48;2;" : "38;2;";
      appendInt(out, c.r);
      out.push_back(';');
      appendInt(out, c.g);
      out.push_back(';');
      appendInt(out, c.b);
      return;
  }
}

}  // namespace tui
