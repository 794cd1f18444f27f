#pragma once
// Searching the transcript as it is drawn: the stream's lines with their escape sequences
// dropped. Smart case: a query with an upper-case letter matches case exactly, any other
// ignores ASCII case. Matches never cross a line break.
//
// The shown text is kept ASCII-folded in one buffer, lines joined by "\n", so a query costs one
// memmem over it; a query that extends the previous one only looks again at the lines that
// matched.
// A stream that changed only at its end is re-indexed and re-searched from there.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct FindMatch {
  int line = 0;
  int start = 0;   // bytes into the line's shown text
  int length = 0;  // bytes
  bool operator==(const FindMatch&) const = default;
};

class TranscriptFind {
 public:
  // More matches than this are not collected (the count then reads "N+").
  static constexpr std::size_t kMaxMatches = 100000;

  // Takes the stream's lines; the first `keep` lines are the ones indexed before, unchanged.
  void index(std::span<const std::string> lines, std::size_t keep);
  // Searches the indexed lines; an empty query matches nothing.
  void search(std::string_view query);
  void clear();

  const std::vector<FindMatch>& matches() const { return matches_; }
  bool capped() const { return capped_; }
  const std::string& query() const { return query_; }
  std::size_t lines() const { return starts_.size(); }

 private:
  // Finds the needle in folded_[from, to), which starts at a line's beginning.
  void searchRange(std::size_t from, std::size_t to);
  std::size_t lineEnd(std::size_t line) const;

  std::span<const std::string> lines_;
  std::string folded_;               // every line's shown text, folded, each followed by "\n"
  std::vector<std::size_t> starts_;  // where each line begins in folded_
  std::string query_;
  std::string needle_;  // the query, folded unless it asks for exact case
  bool exact_ = false;
  std::vector<FindMatch> matches_;
  bool capped_ = false;
};

// A query asks for exact case when it holds an ASCII upper-case letter.
bool findIsExact(std::string_view query);

// The line with the shown-text byte ranges of `matches` drawn in `mark`, and the one at
// `current` (an index into matches, or -1) in `currentMark`; the line's own styles resume after.
std::string highlightLine(std::string_view line, std::span<const FindMatch> matches, int current,
                          std::string_view mark, std::string_view currentMark);

}  // namespace ui
