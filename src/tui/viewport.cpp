/*
 * Keeps a vector of lines and an offset, and renders the rows from that offset on. Content and
 * height changes end in setYOffset, the one place that clamps the offset, so a shrinking content
 * pulls the view back by itself. The content changes also put one empty line back when nothing is
 * left. view() asks lineAt for each row and passes it to fitLine, which gives it its exact width.
 */
#include "tui/viewport.h"

#include <algorithm>
#include <utility>

#include "tui/text.h"

namespace tui {

namespace {
constexpr std::string_view kReset = "\x1B[0m";
}

Viewport::Viewport(int widthCells, int heightRows)
    : widthCells_(std::max(widthCells, 0)), heightRows_(std::max(heightRows, 0)) {}

// No new clamp of the offset is needed: lines are cut, not wrapped, so the width never changes the
// number of rows.
void Viewport::setWidth(int cells) { widthCells_ = std::max(cells, 0); }

void Viewport::setHeight(int rows) {
  heightRows_ = std::max(rows, 0);
  setYOffset(yOffset_);
}

void Viewport::setContent(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(text)) lines.emplace_back(line);
  setLines(std::move(lines));
}

void Viewport::setLines(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  if (lines_.empty()) lines_.emplace_back();
  setYOffset(yOffset_);
}

// The tail is read after lines_ has been resized, so it must not point into this viewport's own
// lines.
void Viewport::replaceTail(std::size_t keepLines, std::span<const std::string> tail) {
  lines_.resize(std::min(keepLines, lines_.size()));
  lines_.insert(lines_.end(), tail.begin(), tail.end());
  if (lines_.empty()) lines_.emplace_back();
  setYOffset(yOffset_);
}

void Viewport::dropFront(std::size_t count) {
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines_.size())));
  if (lines_.empty()) lines_.emplace_back();
  setYOffset(yOffset_);
}

// Rows past the end come back empty, which view() turns into blank rows.
std::string_view Viewport::lineAt(int index) const {
  if (index < 0 || index >= totalLines()) return {};
  return lines_[static_cast<std::size_t>(index)];
}

int Viewport::visibleLines() const { return std::clamp(totalLines() - yOffset_, 0, heightRows_); }

int Viewport::maxYOffset() const { return std::max(0, totalLines() - heightRows_); }

void Viewport::setYOffset(int offset) { yOffset_ = std::clamp(offset, 0, maxYOffset()); }

void Viewport::scrollUp(int lines) {
  if (lines > 0) setYOffset(yOffset_ - std::min(lines, yOffset_));
}

void Viewport::scrollDown(int lines) {
  // Comparing with the distance left avoids overflow in yOffset_ + lines. With 100 lines, height
  // 20 and offset 75, scrolling by 10 exceeds the 5 left and stops at 80.
  if (lines > 0) setYOffset(lines > maxYOffset() - yOffset_ ? maxYOffset() : yOffset_ + lines);
}

std::string Viewport::view() const {
  std::string out;
  for (int r = 0; r < heightRows_; ++r) {
    if (r > 0) out.push_back('\n');
    out += fitLine(lineAt(yOffset_ + r), widthCells_);
  }
  return out;
}

std::string fitLine(std::string_view line, int cells) {
  cells = std::max(cells, 0);
  std::string out;
  out.reserve(line.size() + static_cast<std::size_t>(cells) + kReset.size());
  int used = 0;
  bool styled = false;
  bool cut = false;
  forEachSegment(line, [&](const Segment& seg) {
    if (seg.kind == Segment::Escape) {
      out.append(seg.bytes);
      styled = true;
      return true;
    }
    if (seg.kind == Segment::Newline) return true;
    // A wide cluster is dropped whole: with 5 cells and 4 used, a 2-cell cluster ends the line and
    // one blank fills the gap.
    if (used + seg.cells > cells) {
      cut = true;
      return false;
    }
    out.append(seg.bytes);
    used += seg.cells;
    return true;
  });
  // A cut line, or one that leaves an attribute open, must not colour the padding or the
  // next row.
  if (styled && (cut || !(line.ends_with(kReset) || line.ends_with("\x1B[m")))) out.append(kReset);
  out.append(static_cast<std::size_t>(cells - used), ' ');
  return out;
}

}  // namespace tui
