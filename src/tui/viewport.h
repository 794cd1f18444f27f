#pragma once
// A scrolling window over lines of (possibly styled) text.
//
// Invariants:
// - The content is kept as lines, so a content that changes only at its end is updated by
//   replacing its last lines, however long it is. There is always at least one line ("" is
//   one empty line).
// - 0 <= yOffset() <= maxYOffset() = max(0, totalLines() - height()), re-established after
//   every change of content, size or offset.
// - view() is exactly height() rows, each exactly width() cells: short lines are padded with
//   blanks, long ones cut at a cluster boundary (escape sequences kept, a reset added).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

class Viewport {
 public:
  Viewport(int widthCells = 1, int heightRows = 1);

  void setWidth(int cells);
  void setHeight(int rows);
  int width() const { return widthCells_; }
  int height() const { return heightRows_; }

  // The content split at "\n".
  void setContent(std::string_view text);
  void setLines(std::vector<std::string> lines);
  // Keeps the first keepLines lines and puts `tail` after them: a long content that only
  // changed at its end costs only the end.
  void replaceTail(std::size_t keepLines, std::span<const std::string> tail);
  // Takes the first `count` lines away (the offset stays a number of lines from the top).
  void dropFront(std::size_t count);

  int totalLines() const { return static_cast<int>(lines_.size()); }
  // Content lines inside the view (fewer than height() at the end of a short content).
  int visibleLines() const;
  std::string_view lineAt(int index) const;

  int yOffset() const { return yOffset_; }
  int maxYOffset() const;
  void setYOffset(int offset);
  void scrollUp(int lines);
  void scrollDown(int lines);
  void pageUp() { scrollUp(heightRows_); }
  void pageDown() { scrollDown(heightRows_); }
  void gotoTop() { setYOffset(0); }
  void gotoBottom() { setYOffset(maxYOffset()); }
  bool atTop() const { return yOffset_ <= 0; }
  bool atBottom() const { return yOffset_ >= maxYOffset(); }

  std::string view() const;

 private:
  std::vector<std::string> lines_{std::string()};
  int widthCells_ = 1;
  int heightRows_ = 1;
  int yOffset_ = 0;
};

// The line cut to at most `cells` cells and padded with blanks to exactly `cells`. Escape
// sequences are kept; when text is cut after one, a reset (ESC[0m) ends the line.
std::string fitLine(std::string_view line, int cells);

}  // namespace tui
