/*
 * Decodes sequence lengths without building code points: one routine judges the sequence at a
 * position, and both the scan for the first error and the repairing copy step through the text
 * with it. They handle ASCII bytes themselves, so the routine sees only bytes from 0x80 up.
 */
#include "core/utf8.h"

namespace core {

std::size_t utf8SeqLen(std::string_view s, std::size_t pos, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(s[pos]);
  int len = 0;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4;
  // A stray continuation byte, C0, C1 or anything above F4 cannot lead a sequence, so it is
  // replaced alone.
  if (len == 0) {
    bad = 1;
    return 0;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= s.size()) {
      bad = i - pos;
      return 0;
    }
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
    // The offending byte is not counted, since it may start a valid sequence: E2 41 gives bad = 1,
    // and the 'A' is kept.
    if (b < lo || b > hi) {
      bad = i - pos;
      return 0;
    }
  }
  return static_cast<std::size_t>(len);
}

std::size_t firstInvalidUtf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8SeqLen(s, pos, bad);
    if (len == 0) return pos;
    pos += len;
  }
  return std::string_view::npos;
}

std::string sanitizeUtf8(std::string_view s) {
  std::size_t pos = firstInvalidUtf8(s);
  if (pos == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, pos));
  // Only a starting size: a replacement takes three bytes, so many one-byte errors can still make
  // the string grow.
  out.reserve(s.size() + 8);
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      out.push_back(s[pos++]);
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8SeqLen(s, pos, bad);
    if (len == 0) {
      out += kReplacementChar;
      pos += bad;
    } else {
      out.append(s.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

}  // namespace core
