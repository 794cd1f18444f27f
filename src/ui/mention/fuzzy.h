#pragma once
// Fuzzy matching of paths, as a file picker needs it: the query's characters must appear in
// the path in order (a subsequence). Smart case: a query with an ASCII upper-case letter
// matches case exactly, any other ignores ASCII case. The score rewards a match at the start
// of a path segment, more at the start of the file name, and runs of consecutive characters;
// ties go to the shorter path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct FuzzyMatch {
  int score = 0;
  std::vector<std::uint32_t> positions;  // bytes of the path that matched, ascending
};

// The best match of `query` in `path` the scorer finds, or none when it is not a subsequence.
// An empty query matches everything with score 0.
std::optional<FuzzyMatch> fuzzyMatch(std::string_view path, std::string_view query);

struct RankedPath {
  std::uint32_t index = 0;  // into the list searched
  int score = 0;
};

// Ranks a list of paths against one query at a time, as a user types it. The matches of each
// query typed since the last one that did not extend it are kept: a query that extends one only
// looks again at its matches (a path that does not match a query matches nothing longer), and
// one that goes back to a kept query (a deleted character) costs only the ranking. Before a path
// is scored it must hold every character of the query (a 64-bit mask) in order (memchr over its
// ASCII-folded copy).
class FuzzyRanker {
 public:
  // `paths` must outlive the ranker or the next reset.
  void reset(const std::vector<std::string>* paths);
  // The `limit` best, best first (higher score, then shorter path, then path order).
  std::vector<RankedPath> rank(std::string_view query, std::size_t limit);

 private:
  struct Level {
    std::string query;
    std::vector<RankedPath> matches;  // in path order
  };
  void narrow(std::string_view query);
  std::string_view foldedPath(std::uint32_t i) const;

  const std::vector<std::string>* paths_ = nullptr;
  std::string folded_;                // every path ASCII-folded, back to back
  std::vector<std::size_t> ends_;     // where each path ends in folded_
  std::vector<std::uint64_t> masks_;  // the folded characters each path holds
  std::vector<Level> levels_;         // each level's query extends the one below
};

}  // namespace ui
