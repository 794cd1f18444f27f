#pragma once
// Drawing a reply that grows at its end. The rows of its text (wrapIndent under a two-blank
// indent, each row padded to the pane) are drawn once: every update draws only from the last
// row that text appended later could still change, so streaming costs what arrives, however
// long the reply already is. The result is always the same as drawing the whole text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class ReplyRows {
 public:
  // Brings lines[first..] up to date with `body`: the text kept by a buffer of appends named
  // `origin`, whose first byte is byte `start` of all that was ever appended to it. Rows are
  // wrapped to `cells` and padded to `width`. Returns how many of lines[first..] stayed as they
  // were.
  std::size_t update(std::vector<std::string>& lines, std::size_t first, std::string_view body,
                     std::uint64_t origin, std::uint64_t start, int cells, int width);
  // Whether the rows were last drawn for the text named `origin` from byte `start` at these sizes.
  bool drew(std::uint64_t origin, std::uint64_t start, int cells, int width) const {
    return valid_ && origin == origin_ && start == start_ && cells == cells_ && width == width_;
  }
  // Bytes of the body the last update read and drew again.
  std::size_t lastDrawn() const { return lastDrawn_; }

 private:
  bool valid_ = false;
  std::uint64_t origin_ = 0;
  std::uint64_t start_ = 0;
  int cells_ = 0;
  int width_ = 0;
  std::size_t first_ = 0;
  std::size_t settled_ = 0;   // leading rows no appended text can change
  std::uint64_t resume_ = 0;  // where in all that was appended the other rows are drawn from
  bool midLine_ = false;      // resume_ is inside a line that did not fit in one row
  std::size_t lastDrawn_ = 0;
};

}  // namespace ui
