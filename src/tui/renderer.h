#pragma once
// The renderer turns a View (the whole screen as styled text) into the bytes that bring the
// terminal from the previous frame to this one.
//
// Invariants:
//  - parseFrame and diff are pure; Renderer only adds the memory of the last frame and of
//    the terminal modes it set.
//  - Every non-empty result is one synchronized-output block (CSI ?2026h … CSI ?2026l),
//    so the terminal shows each frame whole; an unchanged frame yields no bytes at all.
//  - Nothing but printable graphemes, SGR and the renderer's own sequences reaches the
//    terminal: other escapes and control characters in the content are dropped.
//  - Every frame ends with the SGR state reset, so the next one starts from defaults; with a
//    canvas painted the renderer instead remembers the state it left (the cells mostly sit on
//    the canvas, and setting its background again each frame would cost more than the rest).
//  - Hyperlinks (OSC 8 in the content) reach a cell only for http, https and file targets of
//    printable ASCII; a link is ended before every cursor move, erase and frame end, so it
//    never spills into other cells or outlives the frame. A frame with no link is written
//    exactly as it would be without this feature.
//  - A view's canvas colours stand in for the terminal's default colours in every cell,
//    blanks and cleared line ends included: one place paints the whole sheet.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/color_profile.h"

namespace tui {

// A 0-based cell.
struct Cursor {
  int x = 0, y = 0;
  bool operator==(const Cursor&) const = default;
};

// Colours every cell gets where the content leaves the terminal's default (after SGR 0, 39,
// 49 and in blanks); Default keeps the terminal's own. Fitted to the colour profile.
struct Canvas {
  CellColor fg, bg;
  bool operator==(const Canvas&) const = default;
};

// One frame as the application describes it.
struct View {
  std::string content;      // the whole screen, lines joined by "\n", SGR sequences allowed
  std::string windowTitle;  // sanitised before it reaches the terminal
  bool altScreen = true;
  bool mouseCellMotion = true;   // 1002 + 1006
  std::optional<Cursor> cursor;  // the real cursor is shown there; hidden when empty
  Canvas canvas;
  bool operator==(const View&) const = default;
};

// Attribute bits of a cell.
inline constexpr uint8_t kBold = 1;
inline constexpr uint8_t kFaint = 2;
inline constexpr uint8_t kItalic = 4;
inline constexpr uint8_t kUnderline = 8;
inline constexpr uint8_t kReverse = 16;
inline constexpr uint8_t kStrike = 32;

struct CellStyle {
  CellColor fg, bg;
  uint8_t attrs = 0;
  bool operator==(const CellStyle&) const = default;
};

// One terminal cell. A wide grapheme sits in its first cell (width 2); the cell after it is
// a continuation (width 0, empty text).
struct Cell {
  std::string text = " ";
  CellStyle style;
  uint8_t width = 1;
  uint16_t link = 0;  // the cell's hyperlink: an index + 1 into its frame's links; 0: none
  bool operator==(const Cell&) const = default;
};

// Hyperlink targets longer than this are not linked.
inline constexpr std::size_t kMaxLinkBytes = 2048;
// Whether `url` may be sent to the terminal as a hyperlink: an http, https or file URL of
// printable ASCII (no blank, escape or control), at most kMaxLinkBytes long.
bool linkAllowed(std::string_view url);
// The OSC 8 sequence that starts a hyperlink to `url` (already allowed), or ends one when
// `url` is empty.
std::string hyperlink(std::string_view url);

struct Frame {
  int width = 0, height = 0;
  std::vector<Cell> cells;         // row-major, width * height
  CellStyle blank;                 // the style of an empty cell: the canvas colours
  std::vector<std::string> links;  // the hyperlink targets its cells name
  const Cell& at(int x, int y) const { return cells[static_cast<std::size_t>(y) * width + x]; }
  std::string_view linkOf(const Cell& c) const {
    return c.link == 0 ? std::string_view() : std::string_view(links[c.link - 1u]);
  }
  // Frames are equal when they show the same: links compared by target, not by index.
  bool operator==(const Frame& o) const;
};

// Rows of the screen composed again on their own: the lines of `content` are rows top,
// top + 1, … from column `left` to the right edge; everything else stays as it is.
struct RowBand {
  int top = 0;
  int left = 0;
  std::string content;
};

// Lays the content out on a width × height grid: lines cut at the width, missing lines and
// cells are blanks, colours fitted to the profile, unknown escapes and controls dropped.
// Cells the content leaves at default colours take the canvas's.
Frame parseFrame(std::string_view content, int width, int height, ColorProfile profile, Canvas canvas = {});

// Bytes that turn the screen showing `prev` into `next` (cells only: no cursor, modes or
// synchronization). With no previous frame, or one of another size or canvas, every row is
// painted. `end`, when given, receives where the cursor was left (nullopt when unknown, e.g.
// waiting to wrap after the last column). Assumes the default SGR state and leaves it; with
// `pen` given, assumes the state it holds instead and, when next has a canvas painted, leaves
// the state as the last cell set it and writes that back to `pen`.
std::string diff(const Frame* prev, const Frame& next, std::optional<Cursor>* end = nullptr,
                 CellStyle* pen = nullptr);

// Removes escape sequences and control characters (C0, DEL, C1) from a text meant for a
// single terminal line such as the window title.
std::string sanitizeTitle(std::string_view title);

class Renderer {
 public:
  explicit Renderer(ColorProfile profile = ColorProfile::TrueColor) : profile_(profile) {}

  // Bytes for the next frame at the given size; empty when nothing would change.
  std::string render(const View& view, int width, int height);
  // Bytes for the last frame with `bands` laid over it, laying out and comparing only their
  // rows; the modes, title and cursor stay as the last view set them. nullopt when there is
  // no frame of this size to start from, or a band does not fit: render the whole view then.
  std::optional<std::string> renderRows(const std::vector<RowBand>& bands, int width, int height);
  // What the screen shows now; null before the first frame and after invalidate().
  const Frame* frame() const { return hasFrame_ ? &frame_ : nullptr; }
  // Forget what the screen shows: the next frame repaints everything (clear-screen, or after
  // something else wrote to the terminal).
  void invalidate() { hasFrame_ = false; }
  // Forget the modes too (the terminal was reset behind our back).
  void reset();
  // The terminal has alternate scroll on (the wheel becomes arrow keys while mouse reporting
  // is off): it goes off while the view releases the mouse and on again when it takes it
  // back. Returns the bytes for the mode as it must be now.
  std::string noteAlternateScroll(bool on);

 private:
  ColorProfile profile_;
  Frame frame_;
  bool hasFrame_ = false;
  CellStyle pen_;  // the terminal's SGR state after the last frame
  // What the terminal is known to be in; nullopt = unknown, always written next time.
  std::optional<bool> altScreen_, mouse_, cursorVisible_;
  bool altScroll_ = false;  // the terminal's own alternate scroll is on
  std::optional<Cursor> cursorAt_;
  std::optional<Cursor> cursor_;  // where the last view wants the cursor
  std::optional<std::string> title_;

  // Places the cursor and wraps the frame's bytes in one synchronized block.
  std::string finish(std::string body);
};

}  // namespace tui
