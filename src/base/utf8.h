#pragma once
// The one UTF-8 decoder, header-only so that every layer may include it (base includes nothing
// of the tree). Outside input is never trusted to be valid: every invalid sequence decodes to
// U+FFFD, one per maximal invalid subpart, and never reaches past the bytes given.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Length of the sequence that a lead byte announces, 0 when the byte cannot lead one.
constexpr int utf8LeadLength(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// One decoded character: its code point (U+FFFD when invalid) and the bytes it spans. An
// invalid one spans its maximal invalid subpart.
struct Utf8Char {
  char32_t cp = kReplacementChar;
  std::size_t size = 1;
  bool valid = false;
};

// Decodes the character starting at `pos` (below s.size()).
constexpr Utf8Char decodeUtf8(std::string_view s, std::size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return {c, 1, true};
  const int len = utf8LeadLength(c);
  if (len == 0) return {};
  char32_t cp = c & (0xFF >> (len + 1));
  std::size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= s.size()) return {kReplacementChar, i - pos, false};
    const auto b = static_cast<unsigned char>(s[i]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) {  // no overlongs, no surrogates, nothing above U+10FFFF
      if (c == 0xE0)
        lo = 0xA0;
      else if (c == 0xED)
        hi = 0x9F;
      else if (c == 0xF0)
        lo = 0x90;
      else if (c == 0xF4)
        hi = 0x8F;
    }
    if (b < lo || b > hi) return {kReplacementChar, i - pos, false};  // the subpart ends before b
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, static_cast<std::size_t>(len), true};
}

// Index of the first byte that starts an invalid sequence, or npos.
constexpr std::size_t firstInvalidUtf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Char ch = decodeUtf8(s, pos);
    if (!ch.valid) return pos;
    pos += ch.size;
  }
  return std::string_view::npos;
}

// Walks `s` from `from` one piece at a time: `piece(bytes, ch)` for each character, where
// `bytes` are its bytes as given (invalid ones included; the caller writes kReplacementUtf8 for
// them). Every sanitising copy is this one loop.
template <class Piece>
constexpr void forEachUtf8(std::string_view s, Piece&& piece, std::size_t from = 0) {
  std::size_t pos = from;
  while (pos < s.size()) {
    const Utf8Char ch = decodeUtf8(s, pos);
    piece(s.substr(pos, ch.size), ch);
    pos += ch.size;
  }
}

// `s` with every invalid sequence replaced by U+FFFD.
inline std::string sanitizeUtf8(std::string_view s) {
  const std::size_t bad = firstInvalidUtf8(s);
  if (bad == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, bad));
  out.reserve(s.size() + 8);
  forEachUtf8(
      s, [&](std::string_view bytes, const Utf8Char& ch) { out += ch.valid ? bytes : kReplacementUtf8; },
      bad);
  return out;
}

}  // namespace base
