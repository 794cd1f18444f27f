/*
 * Finds a query in rendered transcript lines and marks the hits. index joins the lines into one
 * lower-cased text without escape sequences and records where each line starts; search runs over
 * that text and collects matches as line, start and length, counted in shown bytes. highlightLine
 * turns those positions back into marks on the raw line. Call index first, and again whenever
 * lines change.
 */
#include "ui/transcript/find.h"

#include <algorithm>
#include <cstring>

#include "tui/text.h"

namespace ui {

namespace {

// Folds ASCII only and keeps the length, so an offset in the folded text is also the offset in the
// shown text.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// An escape counts as at least one byte, so the loop moves on even when escapeBytes gives 0. The
// closing newline keeps a needle without one from matching across two lines.
void appendFoldedShown(std::string& out, std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      i += std::max<std::size_t>(tui::escapeBytes(line, i), 1);
      continue;
    }
    out.push_back(fold(line[i]));
    ++i;
  }
  out.push_back('\n');
}

// The raw line's shown text holds `needle` at shown byte `col` (escapes in between skipped).
bool shownHasAt(std::string_view line, std::size_t col, std::string_view needle) {
  std::size_t shown = 0, k = 0;
  for (std::size_t i = 0; i < line.size() && k < needle.size();) {
    if (line[i] == '\x1b') {
      i += std::max<std::size_t>(tui::escapeBytes(line, i), 1);
      continue;
    }
    if (shown >= col) {
      if (line[i] != needle[k]) return false;
      ++k;
    }
    ++shown;
    ++i;
  }
  return k == needle.size();
}

}  // namespace

bool findIsExact(std::string_view query) {
  for (char c : query)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

void TranscriptFind::clear() {
  lines_ = {};
  folded_.clear();
  folded_.shrink_to_fit();
  starts_.clear();
  starts_.shrink_to_fit();
  query_.clear();
  needle_.clear();
  matches_.clear();
  matches_.shrink_to_fit();
  capped_ = false;
}

std::size_t TranscriptFind::lineEnd(std::size_t line) const {
  return line + 1 < starts_.size() ? starts_[line + 1] : folded_.size();
}

// The first keep lines must be unchanged since the last call. The lines are not copied, so they
// must stay alive while searches run.
void TranscriptFind::index(std::span<const std::string> lines, std::size_t keep) {
  lines_ = lines;
  keep = std::min({keep, starts_.size(), lines.size()});
  // Cuts the text where line keep began: for "ab" and "cd" the starts are 0 and 3, so keep 1
  // leaves 3 bytes.
  folded_.resize(keep < starts_.size() ? starts_[keep] : folded_.size());
  starts_.resize(keep);
  for (std::size_t i = keep; i < lines.size(); ++i) {
    starts_.push_back(folded_.size());
    appendFoldedShown(folded_, lines[i]);
  }
  if (query_.empty()) return;
  // Matches in the lines that changed are found again; those before stay.
  std::erase_if(matches_, [keep](const FindMatch& m) { return static_cast<std::size_t>(m.line) >= keep; });
  if (capped_) {
    // A capped list lacks later matches, so it cannot be patched. The copy is needed because
    // search overwrites query_.
    search(std::string(query_));
    return;
  }
  if (keep < starts_.size()) searchRange(starts_[keep], folded_.size());
}

// When a query only grows, lines without the shorter one cannot hold the longer, so just the lines
// already matched are searched. They are searched whole: in "aaab", "aa" matches at 0 but "aab" at
// 1.
void TranscriptFind::search(std::string_view query) {
  const bool narrower =
      !query_.empty() && !capped_ && query.starts_with(query_) && findIsExact(query) == exact_;
  std::vector<FindMatch> before;
  if (narrower) before.swap(matches_);
  matches_.clear();
  capped_ = false;
  query_ = query;
  exact_ = findIsExact(query);
  needle_.clear();
  for (char c : query) needle_.push_back(exact_ ? c : fold(c));
  if (needle_.empty() || needle_.find('\n') != std::string::npos) return;
  if (!narrower) {
    searchRange(0, folded_.size());
    return;
  }
  int last = -1;
  for (const FindMatch& m : before) {
    // Matches are in line order, so several from one line stand together.
    if (m.line == last) continue;
    last = m.line;
    searchRange(starts_[static_cast<std::size_t>(m.line)], lineEnd(static_cast<std::size_t>(m.line)));
    if (capped_) return;
  }
}

void TranscriptFind::searchRange(std::size_t from, std::size_t to) {
  // An exact query is found case-blind first, then checked against the shown text.
  std::string folded = needle_;
  for (char& c : folded) c = fold(c);
  std::size_t line =
      static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin()) - 1;
  std::size_t at = from;
  while (at + folded.size() <= to) {
    const void* hit = ::memmem(folded_.data() + at, to - at, folded.data(), folded.size());
    if (hit == nullptr) return;
    const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - folded_.data());
    while (line + 1 < starts_.size() && starts_[line + 1] <= pos) ++line;
    const std::size_t col = pos - starts_[line];
    if (exact_ && !shownHasAt(lines_[line], col, needle_)) {
      // Moves one byte only, since a true match may overlap the rejected one: "aA" in "aaA" fails
      // at 0 and fits at 1.
      at = pos + 1;
      continue;
    }
    // Tested before adding, so capped_ means at least one more match exists.
    if (matches_.size() >= kMaxMatches) {
      capped_ = true;
      return;
    }
    matches_.push_back({static_cast<int>(line), static_cast<int>(col), static_cast<int>(needle_.size())});
    at = pos + needle_.size();
  }
}

// The matches must belong to this line, in order and without overlap; current is an index into
// this span.
std::string highlightLine(std::string_view line, std::span<const FindMatch> matches, int current,
                          std::string_view mark, std::string_view currentMark) {
  if (matches.empty()) return std::string(line);
  std::string out;
  out.reserve(line.size() + matches.size() * 16);
  std::string style;  // the line's own SGR since its last reset, to resume after a match
  std::size_t shown = 0;
  std::size_t next = 0;  // the first match not yet closed
  bool inside = false;
  auto markOf = [&](std::size_t k) { return static_cast<int>(k) == current ? currentMark : mark; };
  auto atBoundary = [&] {
    if (inside && next < matches.size() &&
        shown == static_cast<std::size_t>(matches[next].start + matches[next].length)) {
      // The reset ends the mark but also the line's own colours, so those are replayed. Closing
      // comes before opening, which lets two adjoining matches meet.
      out += "\x1b[0m";
      out += style;
      inside = false;
      ++next;
    }
    if (!inside && next < matches.size() && shown == static_cast<std::size_t>(matches[next].start)) {
      out += markOf(next);
      inside = true;
    }
  };
  // Marks open and close just before a shown character, so a mark never wraps only escapes.
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      const std::size_t n = std::max<std::size_t>(tui::escapeBytes(line, i), 1);
      const std::string_view seq = line.substr(i, n);
      if (seq == "\x1b[0m" || seq == "\x1b[m")
        style.clear();
      else if (seq.ends_with('m'))
        style += seq;
      out += seq;
      // The line's own style must not end the mark halfway through a match.
      if (inside) out += markOf(next);
      i += n;
      continue;
    }
    atBoundary();
    out.push_back(line[i]);
    ++i;
    ++shown;
  }
  atBoundary();
  // Closes a match that would reach past the end of the line.
  if (inside) out += "\x1b[0m";
  return out;
}

}  // namespace ui
