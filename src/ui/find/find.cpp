/*
 * Turns drawn lines into plain searchable text, finds a query in it and draws the hits back into a
 * line. Text, line offsets and matches must stay in step: index() trims to the unchanged lines,
 * appends the rest and as a rule searches just those, while dropFront() shifts all three. adopt()
 * and clear() forget the query, so a search() must follow before there are matches again. Matches
 * stay sorted by line and column, which narrowing a query and marking rows rely on.
 */
#include "ui/find/find.h"

#include <algorithm>
#include <cstring>

#include "tui/text.h"

namespace ui {

namespace {

// One byte in, one byte out: 'A' (65) becomes 'a' (97), and the bytes of UTF-8 sequences pass
// unchanged. Equal lengths let one set of offsets serve both shown and folded.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

void FindText::append(std::string_view line) {
  starts.push_back(shown.size());
  // Runs of text between escape sequences are copied whole.
  for (std::size_t i = 0; i < line.size();) {
    const void* esc = std::memchr(line.data() + i, '\x1b', line.size() - i);
    const std::size_t stop =
        esc ? static_cast<std::size_t>(static_cast<const char*>(esc) - line.data()) : line.size();
    shown.append(line, i, stop - i);
    const std::size_t from = folded.size();
    folded.append(line, i, stop - i);
    for (char* c = folded.data() + from; c != folded.data() + folded.size(); ++c) *c = fold(*c);
    if (stop == line.size()) break;
    // At least one byte is skipped even if escapeBytes() reports none, or the loop would stay on
    // the same escape character.
    i = stop + std::max<std::size_t>(tui::escapeBytes(line, stop), 1);
  }
  shown.push_back('\n');
  folded.push_back('\n');
}

void FindText::reserve(std::size_t bytes, std::size_t lines) {
  // Growing by doubling would copy a long stream's text several times over.
  if (bytes > shown.capacity()) {
    shown.reserve(bytes);
    folded.reserve(bytes);
  }
  if (lines > starts.capacity()) starts.reserve(lines);
}

void FindText::truncate(std::size_t lines) {
  if (lines >= starts.size()) return;
  // starts[lines] is where the first dropped line begins, so also the byte length of the kept
  // ones. With "ab" and "c", starts is {0, 3}, and truncate(1) leaves the three bytes "ab\n".
  // starts is cut last because both resizes read it.
  shown.resize(starts[lines]);
  folded.resize(starts[lines]);
  starts.resize(lines);
}

void FindText::dropFront(std::size_t lines) {
  if (lines == 0) return;
  if (lines >= starts.size()) {
    *this = FindText{};
    return;
  }
  const std::size_t bytes = starts[lines];
  shown.erase(0, bytes);
  folded.erase(0, bytes);
  starts.erase(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(lines));
  for (std::size_t& at : starts) at -= bytes;
}

FindSnapshot FindSnapshot::of(std::span<const std::string> lines) {
  FindSnapshot s;
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  s.text.reserve(bytes);
  s.ends.reserve(lines.size());
  for (const auto& l : lines) {
    s.text += l;
    // The lines are joined without a separator, so these ends are the only record of where to
    // split.
    s.ends.push_back(s.text.size());
  }
  return s;
}

FindText FindSnapshot::index() const {
  FindText t;
  t.reserve(text.size() + ends.size(), ends.size());
  std::size_t from = 0;
  for (std::size_t end : ends) {
    t.append(std::string_view(text).substr(from, end - from));
    from = end;
  }
  return t;
}

bool findIsExact(std::string_view query) {
  for (char c : query)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

void TranscriptFind::clear() {
  text_ = FindText{};
  query_.clear();
  needle_.clear();
  matches_.clear();
  matches_.shrink_to_fit();
  capped_ = false;
}

std::size_t TranscriptFind::lineEnd(std::size_t line) const {
  return line + 1 < text_.starts.size() ? text_.starts[line + 1] : text_.shown.size();
}

void TranscriptFind::index(std::span<const std::string> lines, std::size_t keep) {
  keep = std::min({keep, text_.starts.size(), lines.size()});
  text_.truncate(keep);
  std::size_t bytes = text_.shown.size();
  for (std::size_t i = keep; i < lines.size(); ++i) bytes += lines[i].size() + 1;
  text_.reserve(bytes, lines.size());
  for (std::size_t i = keep; i < lines.size(); ++i) text_.append(lines[i]);
  if (query_.empty()) return;
  // Matches in the lines that changed are found again; those before stay.
  std::erase_if(matches_, [keep](const FindMatch& m) { return static_cast<std::size_t>(m.line) >= keep; });
  // A capped search stopped before the end, so lines beyond its last match were not looked at and
  // everything is searched again. The copy keeps the argument apart from query_, which search()
  // overwrites.
  if (capped_) {
    search(std::string(query_));
    return;
  }
  if (keep < text_.starts.size()) searchRange(text_.starts[keep], text_.shown.size());
}

void TranscriptFind::dropFront(std::size_t lines) {
  if (lines == 0) return;
  text_.dropFront(lines);
  const int n = static_cast<int>(lines);
  std::erase_if(matches_, [n](const FindMatch& m) { return m.line < n; });
  for (FindMatch& m : matches_) m.line -= n;
}

void TranscriptFind::adopt(FindText text) {
  text_ = std::move(text);
  query_.clear();
  needle_.clear();
  matches_.clear();
  capped_ = false;
}

void TranscriptFind::search(std::string_view query) {
  // A longer query can only match in lines the shorter one matched, so going from "ab" to "abc"
  // searches just those. A capped list lacks lines, and going from "ab" to "abC" changes the case
  // rule, so both search everything.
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
    searchRange(0, text_.shown.size());
    return;
  }
  int last = -1;
  for (const FindMatch& m : before) {
    if (m.line == last) continue;
    last = m.line;
    searchRange(text_.starts[static_cast<std::size_t>(m.line)], lineEnd(static_cast<std::size_t>(m.line)));
    if (capped_) return;
  }
}

void TranscriptFind::searchRange(std::size_t from, std::size_t to) {
  // An exact query runs over the text as shown, any other over the folded copy.
  const std::string& hay = exact_ ? text_.shown : text_.folded;
  const auto& starts = text_.starts;
  // The last start at or before `from` is its line. With no lines the subtraction wraps, but `to`
  // is then 0 and the loop does not run, as the needle is not empty.
  std::size_t line =
      static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin()) - 1;
  std::size_t at = from;
  while (at + needle_.size() <= to) {
    const void* hit = ::memmem(hay.data() + at, to - at, needle_.data(), needle_.size());
    if (hit == nullptr) return;
    const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
    while (line + 1 < starts.size() && starts[line + 1] <= pos) ++line;
    if (matches_.size() >= kMaxMatches) {
      capped_ = true;
      return;
    }
    const std::size_t col = pos - starts[line];
    matches_.push_back({static_cast<int>(line), static_cast<int>(col), static_cast<int>(needle_.size())});
    // Matches do not overlap: "aa" in "aaaa" is found at 0 and 2.
    at = pos + needle_.size();
  }
}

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
    // Closing comes before opening, so that of two touching matches the second starts its mark
    // after the reset. The reset ends the line's own style too, hence its replay.
    if (inside && next < matches.size() &&
        shown == static_cast<std::size_t>(matches[next].start + matches[next].length)) {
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
      // Copied but not counted in `shown`, as match columns leave escape sequences out.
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
  // A match that ends with the line has no character after it to close its mark.
  atBoundary();
  if (inside) out += "\x1b[0m";
  return out;
}

}  // namespace ui
