#pragma once
// Searching the transcript as it is drawn: the stream's lines with their escape sequences
// dropped. Smart case: a query with an upper-case letter matches case exactly, any other
// ignores ASCII case. Matches never cross a line break.
//
// The shown text is kept twice in contiguous buffers, lines joined by "\n": as shown (for
// exact-case queries) and ASCII-folded (for the others), so a query costs one memmem over one
// of them; a query that extends the previous one only looks again at the lines that matched.
// A stream that changed only at its end is re-indexed and re-searched from there.
//
// Indexing a long stream is built off the loop: the loop hands a worker an immutable copy of
// the lines (FindSnapshot), the worker turns it into a FindText, and the loop adopts that.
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

// The shown text of a stream's lines: what the search runs over.
struct FindText {
  std::string shown;                // every line's shown text, each followed by "\n"
  std::string folded;               // the same, ASCII-folded
  std::vector<std::size_t> starts;  // where each line begins in both

  // Appends one drawn line (its escape sequences dropped).
  void append(std::string_view line);
  // Keeps the first `lines` lines.
  void truncate(std::size_t lines);
  // Drops the first `lines` lines.
  void dropFront(std::size_t lines);
  // Room for this many bytes (of each text) and lines in all.
  void reserve(std::size_t bytes, std::size_t lines);
};

// The stream's lines joined in one buffer, copied on the loop for a worker to index.
struct FindSnapshot {
  std::string text;               // the lines back to back
  std::vector<std::size_t> ends;  // where each line ends in text

  static FindSnapshot of(std::span<const std::string> lines);
  FindText index() const;
};

class TranscriptFind {
 public:
  // More matches than this are not collected (the count then reads "N+").
  static constexpr std::size_t kMaxMatches = 100000;

  // Takes the stream's lines; the first `keep` lines are the ones indexed before, unchanged.
  void index(std::span<const std::string> lines, std::size_t keep);
  // The stream's first `lines` lines went (the oldest entries past its limit): their matches go,
  // the others move up.
  void dropFront(std::size_t lines);
  // Takes a text indexed elsewhere in place of the index; nothing is searched until the next
  // search().
  void adopt(FindText text);
  // Searches the indexed lines; an empty query matches nothing.
  void search(std::string_view query);
  void clear();

  const std::vector<FindMatch>& matches() const { return matches_; }
  bool capped() const { return capped_; }
  const std::string& query() const { return query_; }
  std::size_t lines() const { return text_.starts.size(); }

 private:
  // Finds the needle in the text's [from, to), which starts at a line's beginning.
  void searchRange(std::size_t from, std::size_t to);
  std::size_t lineEnd(std::size_t line) const;

  FindText text_;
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
