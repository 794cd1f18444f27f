#include "ui/mention/fuzzy.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ui {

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
constexpr int kNoMatch = INT_MIN;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool hasUpper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

int bonusAt(std::string_view path, std::size_t i, std::size_t nameStart) {
  if (i == nameStart) return kNameStart;
  if (i == 0 || path[i - 1] == '/') return kSegmentStart;
  const char p = path[i - 1], c = path[i];
  if (p == '_' || p == '-' || p == '.' || p == ' ') return kWordStart;
  if (p >= 'a' && p <= 'z' && c >= 'A' && c <= 'Z') return kWordStart;
  return 0;
}

// The first `c` in `hay` at or after `from`, or npos.
std::size_t findByte(std::string_view hay, char c, std::size_t from) {
  if (from >= hay.size()) return std::string_view::npos;
  const void* hit = std::memchr(hay.data() + from, c, hay.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}

// `q` is a subsequence of `hay` (bytes compared as they are).
bool subsequence(std::string_view hay, std::string_view q) {
  std::size_t at = 0;
  for (char c : q) {
    const std::size_t hit = findByte(hay, c, at);
    if (hit == std::string_view::npos) return false;
    at = hit + 1;
  }
  return true;
}

// Matching runs over `hay`: the path itself for an exact query, else its folded copy; the
// bonuses look at the path. Greedy from `from`; fills `positions` when given. kNoMatch when the
// rest does not match.
int matchFrom(std::string_view path, std::string_view hay, std::string_view q, std::size_t from,
              std::size_t nameStart, std::vector<std::uint32_t>* positions) {
  int score = 0;
  int gaps = 0;
  std::size_t at = from;
  std::size_t last = std::string_view::npos;
  for (char c : q) {
    const std::size_t hit = findByte(hay, c, at);
    if (hit == std::string_view::npos) return kNoMatch;
    const bool consecutive = last != std::string_view::npos && hit == last + 1;
    score += kMatchPoint + bonusAt(path, hit, nameStart) + (consecutive ? kConsecutive : 0);
    if (last != std::string_view::npos) gaps += static_cast<int>(hit - last - 1);
    if (positions) positions->push_back(static_cast<std::uint32_t>(hit));
    last = hit;
    at = hit + 1;
  }
  return score - std::min(gaps * kGapPenalty, kMaxGapPenalty);
}

std::size_t nameStartOf(std::string_view path) {
  const std::size_t end = path.size() > 1 && path.back() == '/' ? path.size() - 2 : std::string_view::npos;
  const std::size_t slash = path.rfind('/', end);
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The best score over a few starts of the first character: the first plain hit and the first
// kMaxStarts boundaries (the file name, segment and word starts). kNoMatch when `q` is not a
// subsequence of `hay`.
int bestScore(std::string_view path, std::string_view hay, std::string_view q, std::size_t* bestStart) {
  if (!subsequence(hay, q)) return kNoMatch;
  const std::size_t nameStart = nameStartOf(path);
  int best = kNoMatch;
  int tries = 0;
  bool plainTried = false;
  for (std::size_t i = findByte(hay, q[0], 0); i != std::string_view::npos && tries < kMaxStarts;
       i = findByte(hay, q[0], i + 1)) {
    const bool boundary = bonusAt(path, i, nameStart) > 0;
    if (!boundary && plainTried) continue;
    plainTried = plainTried || !boundary;
    ++tries;
    const int score = matchFrom(path, hay, q, i, nameStart, nullptr);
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
  const std::string hay = prepared(path, exact);
  std::size_t start = 0;
  FuzzyMatch m;
  m.score = bestScore(path, hay, q, &start);
  if (m.score == kNoMatch) return std::nullopt;
  matchFrom(path, hay, q, start, nameStartOf(path), &m.positions);
  return m;
}

namespace {

// One bit per folded character class: letters and digits their own, a few separators, the rest
// shared.
std::uint64_t charBit(unsigned char c) {
  if (c >= 'a' && c <= 'z') return 1ULL << (c - 'a');
  if (c >= '0' && c <= '9') return 1ULL << (26 + c - '0');
  switch (c) {
    case '/':
      return 1ULL << 36;
    case '_':
      return 1ULL << 37;
    case '-':
      return 1ULL << 38;
    case '.':
      return 1ULL << 39;
    default:
      return 1ULL << (40 + c % 24);
  }
}

std::uint64_t maskOf(std::string_view folded) {
  std::uint64_t m = 0;
  for (unsigned char c : folded) m |= charBit(c);
  return m;
}

}  // namespace

void FuzzyRanker::reset(const std::vector<std::string>* paths) {
  paths_ = paths;
  levels_.clear();
  folded_.clear();
  ends_.clear();
  masks_.clear();
  if (paths == nullptr) return;
  std::size_t bytes = 0;
  for (const auto& p : *paths) bytes += p.size();
  folded_.reserve(bytes);
  ends_.reserve(paths->size());
  masks_.reserve(paths->size());
  for (const auto& p : *paths) {
    const std::size_t from = folded_.size();
    for (char c : p) folded_.push_back(fold(c));
    ends_.push_back(folded_.size());
    masks_.push_back(maskOf(std::string_view(folded_).substr(from)));
  }
}

std::string_view FuzzyRanker::foldedPath(std::uint32_t i) const {
  const std::size_t from = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(folded_).substr(from, ends_[i] - from);
}

// Makes the top level the matches of `query`, from the longest kept query it extends.
void FuzzyRanker::narrow(std::string_view query) {
  while (!levels_.empty() && !query.starts_with(levels_.back().query)) levels_.pop_back();
  if (!levels_.empty() && levels_.back().query == query) return;
  const auto& paths = *paths_;
  const bool exact = hasUpper(query);
  const std::string q = prepared(query, exact);
  const std::uint64_t need = maskOf(prepared(query, false));
  Level next{std::string(query), {}};
  auto consider = [&](std::uint32_t i) {
    if (q.empty()) {
      next.matches.push_back({i, 0});
      return;
    }
    if ((masks_[i] & need) != need) return;
    // bestScore first checks the query is a subsequence (memchr by memchr).
    const int score = bestScore(paths[i], exact ? std::string_view(paths[i]) : foldedPath(i), q, nullptr);
    if (score != kNoMatch) next.matches.push_back({i, score});
  };
  if (levels_.empty()) {
    for (std::uint32_t i = 0; i < paths.size(); ++i) consider(i);
  } else {
    for (const RankedPath& r : levels_.back().matches) consider(r.index);
  }
  levels_.push_back(std::move(next));
}

std::vector<RankedPath> FuzzyRanker::rank(std::string_view query, std::size_t limit) {
  if (paths_ == nullptr) return {};
  narrow(query);
  const auto& paths = *paths_;
  std::vector<RankedPath> out = levels_.back().matches;
  auto better = [&](const RankedPath& a, const RankedPath& b) {
    if (a.score != b.score) return a.score > b.score;
    if (paths[a.index].size() != paths[b.index].size()) return paths[a.index].size() < paths[b.index].size();
    return a.index < b.index;
  };
  if (out.size() > limit) {
    std::nth_element(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(), better);
    out.resize(limit);
  }
  std::sort(out.begin(), out.end(), better);
  return out;
}

}  // namespace ui
