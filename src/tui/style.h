#pragma once
// Styled text blocks for the screen.
//
// A Style is an immutable value: every setter returns a changed copy, so a shared style
// (a sheet entry) can be copied and adjusted by a render function without affecting others.
//
// render() is one fixed pipeline:
//   tabs -> 4 blanks; split into lines; wrap to the inner width (when a width is set);
//   pad every line to the block's inner width; colour each line (SGR ... ESC[0m);
//   horizontal then vertical padding; border. A height adds blank lines below the text,
//   inside the border.
// Widths are display cells as tui::width measures them. Colours are emitted as 24-bit SGR;
// fitting them to the terminal's colour profile is the renderer's job.
// Escape sequences in the text are kept whole; the text's open colours continue on wrapped
// lines, and a reset inside the text re-applies the style. An unfinished escape sequence at
// a line's end is dropped (it would swallow the padding and reset after it).
// A width smaller than the border and padding leaves one cell for text (the box is wider).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tui/layout.h"

namespace tui {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

namespace detail {
constexpr int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}
}  // namespace detail

// "#rrggbb" (the "#" is optional) -> Color. Malformed digits read as 0; short input gives black.
constexpr Color hex(std::string_view s) {
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() < 6) return {};
  auto byte = [&](std::size_t i) {
    return static_cast<uint8_t>(detail::hexDigit(s[i]) * 16 + detail::hexDigit(s[i + 1]));
  };
  return Color{byte(0), byte(2), byte(4)};
}

enum class Border { None, Square, Rounded };

// The pieces of a single-line border (all one cell wide). Joins are for drawing dividers
// that meet a box's sides.
struct BorderGlyphs {
  std::string_view horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
  std::string_view leftJoin, rightJoin, topJoin, bottomJoin, cross;
};
constexpr BorderGlyphs borderGlyphs(Border shape) {
  const bool round = shape == Border::Rounded;
  return {"─", "│", round ? "╭" : "┌", round ? "╮" : "┐", round ? "╰" : "└", round ? "╯" : "┘", "├", "┤", "┬",
          "┴", "┼"};
}

class Style {
 public:
  // Setters are constexpr so that style sheets can be constant-initialised globals.
  constexpr Style foreground(Color c) const {
    Style s = *this;
    s.fg_ = c;
    return s;
  }
  constexpr Style background(Color c) const {
    Style s = *this;
    s.bg_ = c;
    return s;
  }
  constexpr Style bold(bool on = true) const {
    Style s = *this;
    s.bold_ = on;
    return s;
  }
  constexpr Style faint(bool on = true) const {
    Style s = *this;
    s.faint_ = on;
    return s;
  }
  constexpr Style underline(bool on = true) const {
    Style s = *this;
    s.underline_ = on;
    return s;
  }
  constexpr Style italic(bool on = true) const {
    Style s = *this;
    s.italic_ = on;
    return s;
  }
  constexpr Style strikethrough(bool on = true) const {
    Style s = *this;
    s.strike_ = on;
    return s;
  }
  // "padding 0/1": vertical lines above and below, horizontal cells left and right.
  constexpr Style padding(int vertical, int horizontal) const {
    return padding(vertical, horizontal, vertical, horizontal);
  }
  // Negative values count as 0.
  constexpr Style padding(int top, int right, int bottom, int left) const {
    Style s = *this;
    s.padTop_ = top < 0 ? 0 : top;
    s.padRight_ = right < 0 ? 0 : right;
    s.padBottom_ = bottom < 0 ? 0 : bottom;
    s.padLeft_ = left < 0 ? 0 : left;
    return s;
  }
  // A border colour of nullopt draws the border without colour.
  constexpr Style border(Border shape, std::optional<Color> color = {}) const {
    Style s = *this;
    s.border_ = shape;
    s.borderColor_ = color;
    return s;
  }
  // Total width in cells, border and padding included; 0 (or less) = fit the text.
  constexpr Style width(int totalCells) const {
    Style s = *this;
    s.width_ = totalCells < 0 ? 0 : totalCells;
    return s;
  }
  // Minimum total height in lines, border and padding included; 0 (or less) = none.
  constexpr Style height(int totalLines) const {
    Style s = *this;
    s.height_ = totalLines < 0 ? 0 : totalLines;
    return s;
  }

  // The styled block: lines separated by "\n", no trailing newline. "" gives one line.
  std::string render(std::string_view text) const;

  // The SGR sequence that opens this style's text attributes ("" when it has none).
  std::string sgr() const;

  std::optional<Color> fg() const { return fg_; }
  std::optional<Color> bg() const { return bg_; }
  bool isBold() const { return bold_; }
  bool isFaint() const { return faint_; }
  bool isUnderline() const { return underline_; }
  bool isItalic() const { return italic_; }
  bool isStrikethrough() const { return strike_; }
  Border borderShape() const { return border_; }
  std::optional<Color> borderColor() const { return borderColor_; }
  int getWidth() const { return width_; }
  int getHeight() const { return height_; }
  int paddingTop() const { return padTop_; }
  int paddingRight() const { return padRight_; }
  int paddingBottom() const { return padBottom_; }
  int paddingLeft() const { return padLeft_; }
  // Cells the border and padding take from the total width.
  int horizontalFrame() const { return (border_ == Border::None ? 0 : 2) + padLeft_ + padRight_; }

  bool operator==(const Style&) const = default;

 private:
  std::optional<Color> fg_, bg_;
  bool bold_ = false, faint_ = false, underline_ = false, italic_ = false, strike_ = false;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  Border border_ = Border::None;
  std::optional<Color> borderColor_;
  int width_ = 0, height_ = 0;
};

}  // namespace tui
