/*
 * Cuts text to size without splitting UTF-8 characters, quotes words for a shell and measures how
 * deep JSON nests. Tail and LineStream hold streamed output: the first keeps the newest bytes up
 * to its cap, the second holds an unfinished line until its newline comes, it grows too long or
 * flush takes it.
 */
#include "acp/text.h"

#include <utility>

namespace acp {

namespace {

// Continuation bytes have the form 10xxxxxx. In "é" (C3 A9), A9 is one and C3 is not.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// The start moves forward, so the result can be shorter than maxBytes: the last 1 byte of "aé"
// gives an empty view.
std::string_view utf8Tail(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t start = s.size() - maxBytes;
  // At most three continuation bytes follow a lead byte.
  for (int i = 0; i < 3 && start < s.size() && continuation(s[start]); ++i) ++start;
  return s.substr(start);
}

// s[end] is the first byte left out; if it continues a character, the cut steps back before that
// character. "aé" cut at 2 gives "a".
std::string_view utf8Head(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t end = maxBytes;
  for (int i = 0; i < 3 && end > 0 && continuation(s[end]); ++i) --end;
  return s.substr(0, end);
}

std::string shellWord(const std::string& w) {
  if (!w.empty() &&
      w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:@,+%") ==
          std::string::npos)
    return w;
  std::string out = "'";
  for (char c : w) {
    // Nothing can be escaped inside single quotes, so the quote closes, an escaped one follows and
    // it opens again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string commandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + shellWord(w);
  return line;
}

// Counts brackets outside strings without parsing or recursion: {"a":"[["} gives 1. It does not
// check that bracket kinds match.
std::size_t jsonNesting(std::string_view s) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

void Tail::append(std::string_view bytes) {
  if (bytes.size() >= cap_) {
    buf_.assign(bytes.substr(bytes.size() - cap_));
    cut_ = true;
    return;
  }
  buf_.append(bytes);
  if (buf_.size() > cap_) {
    // Drops the oldest bytes: with a cap of 4, "abcd" and then "ef" leave "cdef".
    buf_.erase(0, buf_.size() - cap_);
    cut_ = true;
  }
}

std::string Tail::lastLines(std::size_t maxBytes) const {
  std::string_view s = buf_;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  // Once append has dropped bytes, the front may be mid-line even when everything fits in
  // maxBytes.
  bool partial = cut_;
  if (s.size() > maxBytes) {
    s = s.substr(s.size() - maxBytes);
    partial = true;
  }
  // Start on a whole line when one begins within the window, else on a whole character.
  if (partial) {
    // "one\ntwo" cut to 5 bytes is "e\ntwo", which becomes "two".
    if (auto nl = s.find('\n'); nl != std::string_view::npos) s.remove_prefix(nl + 1);
    while (!s.empty() && continuation(s.front())) s.remove_prefix(1);
  }
  return std::string(s);
}

std::optional<std::string> LineStream::feed(std::string_view piece) {
  partial_.append(piece);
  const auto nl = partial_.rfind('\n');
  if (nl == std::string::npos) {
    // Output without line breaks still goes out, in pieces of a bounded size.
    if (partial_.size() < kMaxPartialBytes) return std::nullopt;
    std::string head(utf8Head(partial_, kMaxPartialBytes));
    if (head.empty()) head = partial_.substr(0, kMaxPartialBytes);
    // Erases only what was returned, so the bytes of a character at the cut wait for the next
    // piece.
    partial_.erase(0, head.size());
    return head;
  }
  // Up to the last newline, without it: "a\nb\nc" returns "a\nb" and keeps "c".
  std::string lines = partial_.substr(0, nl);
  partial_.erase(0, nl + 1);
  return lines;
}

std::string LineStream::flush() { return std::exchange(partial_, {}); }

}  // namespace acp
