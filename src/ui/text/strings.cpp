/*
 * Trims, splits, joins, recases and formats short strings. trimView, fields and lower walk UTF-8
 * with tui::decodeRune, which moves its offset past the character it read, and the first two test
 * that character with isSpaceChar. lowerASCII, baseName and expandTabs go byte by byte, which is
 * enough because the bytes they look for are ASCII and do not occur inside a multi-byte character.
 * No state is kept between calls.
 */
#include "ui/text/strings.h"

#include <cmath>
#include <cstdio>

#include <utf8proc.h>

#include "tui/text.h"

namespace ui {

bool isSpaceChar(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result points into the bytes of s and must not outlive them. Text of white space alone gives
// an empty view.
std::string_view trimView(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t next = begin;
    if (!isSpaceChar(tui::decodeRune(s, next))) break;
    begin = next;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t next = start;
    const char32_t c = tui::decodeRune(s, next);
    // Decoding must end exactly at end; otherwise the last bytes are not one whole character, and
    // trimming stops there.
    if (next != end || !isSpaceChar(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size() + sep.size();
  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(lines[i]);
  }
  return out;
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0, wordStart = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t c = tui::decodeRune(s, pos);
    if (isSpaceChar(c)) {
      if (wordStart != std::string_view::npos) {
        out.emplace_back(s.substr(wordStart, at - wordStart));
        wordStart = std::string_view::npos;
      }
    } else if (wordStart == std::string_view::npos) {
      wordStart = at;
    }
  }
  // A word that reaches the end of the text has no white space after it to close it in the loop.
  if (wordStart != std::string_view::npos) out.emplace_back(s.substr(wordStart));
  return out;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = tui::decodeRune(s, pos);
    // One code point gives one code point, but its UTF-8 length may differ, so the result can be
    // longer or shorter than the input.
    tui::appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::string compactDuration(double seconds) {
  // The negated test turns NaN into 0 along with negative values. The cap after it keeps llround
  // within long long, even for infinity.
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 1e12) seconds = 1e12;
  // Rounding comes before the split, so 59.5 gives 1m0s and not 60s; 3725.4 becomes 3725, which is
  // 1h2m5s.
  const long long total = std::llround(seconds);
  const long long h = total / 3600, m = (total % 3600) / 60, sec = total % 60;
  char buf[64];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lldh%lldm%llds", h, m, sec);
  else if (m > 0)
    std::snprintf(buf, sizeof buf, "%lldm%llds", m, sec);
  else
    std::snprintf(buf, sizeof buf, "%llds", sec);
  return buf;
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string expandTabs(std::string s) {
  if (s.find('\t') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    if (c == '\t')
      out.append(4, ' ');
    else
      out.push_back(c);
  }
  return out;
}

std::string plural(long long n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace ui
