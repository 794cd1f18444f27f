/*
 * Scores how well a query matches a path as a subsequence, and ranks a whole list of paths by that
 * score. Both entry points fold the query once; bestScore then rejects paths that are no match and
 * tries a greedy match from a few starting points. fuzzyMatch replays the winning start to collect
 * positions, while the ranker needs scores only. The ranker remembers which paths matched its last
 * query, so typing further characters rescans only those. It borrows the list given to reset,
 * which must outlive its use and keep its order.
 */
#include "core/fuzzy.h"

#include <algorithm>
#include <climits>

namespace core {

namespace {

constexpr int kMatchPoint = 1;
constexpr int kSegmentStart = 8;  // just after '/' (or at the path's start)
constexpr int kNameStart = 12;    // the file name's first character
constexpr int kWordStart = 4;     // after '_', '-', '.', ' ', or a lower-to-upper change
constexpr int kConsecutive = 8;   // the previous query character matched just before
constexpr int kGapPenalty = 1;    // per skipped byte inside the match, capped
constexpr int kMaxGapPenalty = 12;
// Where the first character may start: a few tries find the file name or a segment start.
constexpr int kMaxStarts = 8;
// A real match can score below zero ("ab" with a long gap and no bonus gives 2 - 12 = -10), so the
// sentinel lies outside that range.
constexpr int kNoMatch = INT_MIN;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool hasUpper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Only `a` is folded here: unless `exact` is set, `b` must already be lower case, which prepared
// sees to.
bool same(char a, char b, bool exact) { return exact ? a == b : fold(a) == b; }

// The first rule that fits wins, bonuses never add up. In "src/fooBar.cpp" the 'f' earns 12, the
// leading 's' 8, the 'B' and the 'c' after the dot 4 each.
int bonusAt(std::string_view path, std::size_t i, std::size_t nameStart) {
  if (i == nameStart) return kNameStart;
  if (i == 0 || path[i - 1] == '/') return kSegmentStart;
  const char p = path[i - 1], c = path[i];
  if (p == '_' || p == '-' || p == '.' || p == ' ') return kWordStart;
  if (p >= 'a' && p <= 'z' && c >= 'A' && c <= 'Z') return kWordStart;
  return 0;
}

// Matches greedily from `from`; fills `positions` when given. kNoMatch when the rest does not
// match.
int matchFrom(std::string_view path, std::string_view q, bool exact, std::size_t from, std::size_t nameStart,
              std::vector<std::uint32_t>* positions) {
  int score = 0;
  int gaps = 0;
  std::size_t at = from;
  std::size_t last = std::string_view::npos;
  for (std::size_t k = 0; k < q.size(); ++k) {
    std::size_t hit = std::string_view::npos;
    for (std::size_t i = at; i < path.size(); ++i)
      if (same(path[i], q[k], exact)) {
        hit = i;
        break;
      }
    if (hit == std::string_view::npos) return kNoMatch;
    const bool consecutive = last != std::string_view::npos && hit == last + 1;
    score += kMatchPoint + bonusAt(path, hit, nameStart) + (consecutive ? kConsecutive : 0);
    // Bytes before the first hit cost nothing. "fc" in "src/foo.cpp" from 4: 'f' gives 1 + 12, 'c'
    // gives 1 + 4, three bytes are skipped, so 18 - 3 = 15.
    if (last != std::string_view::npos) gaps += static_cast<int>(hit - last - 1);
    if (positions) positions->push_back(static_cast<std::uint32_t>(hit));
    last = hit;
    at = hit + 1;
  }
  return score - std::min(gaps * kGapPenalty, kMaxGapPenalty);
}

bool isSubsequence(std::string_view path, std::string_view q, bool exact) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < path.size() && k < q.size(); ++i)
    if (same(path[i], q[k], exact)) ++k;
  return k == q.size();
}

// A folder's trailing '/' is stepped over, so "src/core/" yields 4, the start of "core", and not
// the end of the string.
std::size_t nameStartOf(std::string_view path) {
  const std::size_t end = path.size() > 1 && path.back() == '/' ? path.size() - 2 : std::string_view::npos;
  const std::size_t slash = path.rfind('/', end);
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The best score over a few starts of the first character: the first plain hit and the first
// kMaxStarts boundaries (the file name, segment and word starts). kNoMatch when not a
// subsequence.
int bestScore(std::string_view path, std::string_view q, bool exact, std::size_t* bestStart) {
  // Past this check the first occurrence of q[0] always leads to a full match, and it is always
  // tried, so the result is a real score. `q` must not be empty; both callers handle that case
  // themselves.
  if (!isSubsequence(path, q, exact)) return kNoMatch;
  const std::size_t nameStart = nameStartOf(path);
  int best = kNoMatch;
  int tries = 0;
  bool plainTried = false;
  for (std::size_t i = 0; i < path.size() && tries < kMaxStarts; ++i) {
    if (!same(path[i], q[0], exact)) continue;
    const bool boundary = bonusAt(path, i, nameStart) > 0;
    // Further plain hits are skipped without using up a try, leaving those for boundaries.
    if (!boundary && plainTried) continue;
    plainTried = plainTried || !boundary;
    ++tries;
    const int score = matchFrom(path, q, exact, i, nameStart, nullptr);
    // Strictly greater, so the earliest start wins a tie.
    if (score > best) {
      best = score;
      if (bestStart) *bestStart = i;
    }
  }
  return best;
}

std::string prepared(std::string_view query, bool exact) {
  std::string q(query);
  if (!exact)
    for (char& c : q) c = fold(c);
  return q;
}

}  // namespace

std::optional<FuzzyMatch> fuzzyMatch(std::string_view path, std::string_view query) {
  if (query.empty()) return FuzzyMatch{};
  const bool exact = hasUpper(query);
  const std::string q = prepared(query, exact);
  std::size_t start = 0;
  FuzzyMatch m;
  m.score = bestScore(path, q, exact, &start);
  if (m.score == kNoMatch) return std::nullopt;
  matchFrom(path, q, exact, start, nameStartOf(path), &m.positions);
  return m;
}

void FuzzyRanker::reset(const std::vector<std::string>* paths) {
  paths_ = paths;
  query_.clear();
  narrowed_ = false;
  candidates_.clear();
}

std::vector<RankedPath> FuzzyRanker::rank(std::string_view query, std::size_t limit) {
  std::vector<RankedPath> out;
  if (paths_ == nullptr) return out;
  const auto& paths = *paths_;
  // Whatever matches a longer query also matched its prefix: after "fo", "foo" needs only the
  // survivors, while "fa" scans everything again. A switch between exact and folded matching also
  // scans everything.
  const bool narrower = narrowed_ && query.starts_with(query_) && hasUpper(query) == hasUpper(query_);
  const bool exact = hasUpper(query);
  const std::string q = prepared(query, exact);
  std::vector<std::uint32_t> next;
  auto consider = [&](std::uint32_t i) {
    const int score = q.empty() ? 0 : bestScore(paths[i], q, exact, nullptr);
    if (score == kNoMatch) return;
    next.push_back(i);
    out.push_back({i, score});
  };
  if (narrower) {
    for (std::uint32_t i : candidates_) consider(i);
  } else {
    for (std::uint32_t i = 0; i < paths.size(); ++i) consider(i);
  }
  // All matches are kept, not just the `limit` returned, or a longer query would miss paths cut
  // off here.
  candidates_ = std::move(next);
  // Kept unfolded, because the next call checks its case and prefix.
  query_ = query;
  narrowed_ = true;
  auto better = [&](const RankedPath& a, const RankedPath& b) {
    if (a.score != b.score) return a.score > b.score;
    if (paths[a.index].size() != paths[b.index].size()) return paths[a.index].size() < paths[b.index].size();
    // The index settles the last ties, so the order is fixed although neither sort is stable.
    return a.index < b.index;
  };
  if (out.size() > limit) {
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(), better);
    out.resize(limit);
  } else {
    std::sort(out.begin(), out.end(), better);
  }
  return out;
}

}  // namespace core
