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

// What a growing reply's rows were drawn for: the text kept by a buffer of appends named
// `origin`, whose first byte is byte `start` of all that was ever appended to it, wrapped to
// `cells` and padded to `width`, from lines[first].
struct RowsDrawnFor {
  std::uint64_t origin = 0;
  std::uint64_t start = 0;
  int cells = 0;
  int width = 0;
  std::size_t first = 0;
  bool operator==(const RowsDrawnFor&) const = default;
};

// The state both drawings of a growing reply (plain and Markdown) keep: what they drew for and
// how many leading rows are settled. Anything else changed, they start over in one place.
class GrowingRows {
 public:
  // Whether the rows were last drawn for `now`.
  bool drew(const RowsDrawnFor& now) const { return valid_ && drawn_ == now; }

 protected:
  // Whether the rows drawn stand in `lines` for `now`; with `frontCut`, `now` may start past
  // the text they were drawn for.
  bool carriesOn(const RowsDrawnFor& now, std::size_t lines, bool frontCut) const {
    RowsDrawnFor then = drawn_;
    if (frontCut && now.start >= then.start) then.start = now.start;
    return valid_ && then == now && lines >= now.first + settled_;
  }
  void startOver(const RowsDrawnFor& now) {
    valid_ = true;
    drawn_ = now;
    settled_ = 0;
  }

  bool valid_ = false;
  RowsDrawnFor drawn_;
  std::size_t settled_ = 0;  // leading rows no appended text can change
};

class ReplyRows : public GrowingRows {
 public:
  // Brings lines[first..] up to date with `body`: the text kept by a buffer of appends named
  // `origin`, whose first byte is byte `start` of all that was ever appended to it. Rows are
  // wrapped to `cells` and padded to `width`. Returns how many of lines[first..] stayed as they
  // were.
  std::size_t update(std::vector<std::string>& lines, std::size_t first, std::string_view body,
                     std::uint64_t origin, std::uint64_t start, int cells, int width);
  // Bytes of the body the last update read and drew again.
  std::size_t lastDrawn() const { return lastDrawn_; }

 private:
  std::uint64_t resume_ = 0;  // where in all that was appended the other rows are drawn from
  bool midLine_ = false;      // resume_ is inside a line that did not fit in one row
  std::size_t lastDrawn_ = 0;
};

}  // namespace ui
