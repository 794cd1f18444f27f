/*
 * Measures and cuts UTF-8 text for display, walking it one code point at a time through
 * decodeRune. Text is divided in two layers: escape sequences are stepped over whole by
 * escapeBytes, and what lies between them is cut by graphemeEnd and measured by clusterCells,
 * which builds on runeCells. width joins these layers into the cells of a whole text. The
 * functions share no state, so a caller must pass a position that starts a character, a cluster or
 * an ESC as the function expects.
 */
#include "tui/text.h"

#include <utf8proc.h>

namespace tui {

namespace {

bool isRegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

// Surrogates and values above 0x10FFFF have no UTF-8 form, so they are replaced before the length
// is chosen. U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string toChars(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(decodeRune(s, pos));
  return out;
}

std::string fromChars(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t cp : chars) appendUtf8(out, cp);
  return out;
}

std::size_t charCount(std::string_view s) {
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) {
    decodeRune(s, pos);
    ++n;
  }
  return n;
}

std::size_t escapeBytes(std::string_view s, std::size_t pos) {
  // An ESC that ends the text counts as one byte, so callers still move forward.
  if (pos + 1 >= s.size()) return s.size() - pos;
  const char c = s[pos + 1];
  std::size_t j = pos + 2;
  if (c == '[') {
    for (; j < s.size(); ++j) {
      const unsigned char b = static_cast<unsigned char>(s[j]);
      // Parameter bytes lie below 0x40, so the first byte in this range ends the sequence: ESC [ 3
      // 1 m gives 5.
      if (b >= 0x40 && b <= 0x7E) return j + 1 - pos;
    }
    return s.size() - pos;
  }
  if (c == ']') {
    for (; j < s.size(); ++j) {
      if (s[j] == '\x07') return j + 1 - pos;
      // An ESC without a backslash after it does not end the command; the scan goes on.
      if (s[j] == '\x1B' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - pos;
    }
    return s.size() - pos;
  }
  // Two characters: ESC and the (possibly multi-byte) character after it.
  std::size_t after = pos + 1;
  // Decoding the whole character keeps its trailing bytes from being left behind as invalid text:
  // ESC and a two-byte letter give 3.
  decodeRune(s, after);
  return after - pos;
}

// Follows the same rule as escapeBytes but returns an index, not a length; the two must change
// together.
std::size_t escapeEndChars(std::u32string_view chars, std::size_t i) {
  if (i + 1 >= chars.size()) return chars.size();
  const char32_t c = chars[i + 1];
  std::size_t j = i + 2;
  if (c == U'[') {
    for (; j < chars.size(); ++j)
      if (chars[j] >= 0x40 && chars[j] <= 0x7E) return j + 1;
    return chars.size();
  }
  if (c == U']') {
    for (; j < chars.size(); ++j) {
      if (chars[j] == 0x07) return j + 1;
      if (chars[j] == 0x1B && j + 1 < chars.size() && chars[j + 1] == U'\\') return j + 2;
    }
    return chars.size();
  }
  return i + 2;
}

int runeCells(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if (cp < 0x7F) return 1;
  // Fixed at 2 before utf8proc is asked, so a lone flag letter and a full flag measure alike.
  if (isRegionalIndicator(cp)) return 2;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

std::size_t graphemeEnd(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  std::size_t next = pos;
  char32_t prev = decodeRune(s, next);
  // Fast path: an ASCII character followed by ASCII (or nothing) is a cluster of its own,
  // except CR LF.
  if (prev < 0x80 && (next >= s.size() || static_cast<unsigned char>(s[next]) < 0x80)) {
    if (prev == '\r' && next < s.size() && s[next] == '\n') return next + 1;
    return next;
  }
  // utf8proc tracks flag pairs and joiner sequences in this variable, so it starts at 0 for each
  // cluster and lasts through the loop. Four regional indicators thus split into two clusters of 8
  // bytes each.
  utf8proc_int32_t state = 0;
  while (next < s.size()) {
    if (s[next] == '\x1B' || s[next] == '\n') break;
    std::size_t after = next;
    const char32_t cp = decodeRune(s, after);
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                         static_cast<utf8proc_int32_t>(cp), &state))
      break;
    // Moved on only when there is no break, so next still points at the character that starts the
    // following cluster.
    prev = cp;
    next = after;
  }
  return next;
}

int clusterCells(std::string_view cluster) {
  std::size_t pos = 0;
  int cells = 0;
  bool emojiPresentation = false;
  bool first = true;
  while (pos < cluster.size()) {
    const char32_t cp = decodeRune(cluster, pos);
    if (cp == 0xFE0F) emojiPresentation = true;
    // The first code point with a width sets the cells; later ones add nothing unless they are
    // spacing marks. A flag's second letter therefore leaves it at 2.
    if (cells == 0) {
      cells = runeCells(cp);
    } else if (!first && utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass ==
                             UTF8PROC_BOUNDCLASS_SPACINGMARK) {
      // A spacing vowel that is a letter of its own width (Thai SARA AM, Lao AM) advances
      // every terminal's cursor: "กำ" takes two cells.
      cells += runeCells(cp);
    }
    first = false;
  }
  // U+2764 followed by U+FE0F goes from 1 to 2; a selector on its own stays at 0.
  if (emojiPresentation && cells == 1) cells = 2;
  return cells;
}

bool widthDisputed(std::string_view cluster) {
  std::size_t pos = 0;
  int runes = 0;
  bool disputed = false, flag = false;
  while (pos < cluster.size()) {
    const char32_t cp = decodeRune(cluster, pos);
    if (++runes == 1) flag = isRegionalIndicator(cp);
    if (cp == 0xFE0E || cp == 0xFE0F || cp == 0x200D || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
        isRegionalIndicator(cp))
      disputed = true;
    else if (runes > 1 && utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass ==
                              UTF8PROC_BOUNDCLASS_SPACINGMARK)
      disputed = true;
  }
  // A lone selector, joiner or modifier has nothing to disagree about; a lone flag letter does.
  return disputed && (runes > 1 || flag);
}

int width(std::string_view s) {
  int widest = 0, line = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x20 && c < 0x7F) {  // plain ASCII: one cell, its own cluster unless a mark follows
      // A byte of 0x80 or more may begin a combining mark, so that case goes through graphemeEnd.
      if (pos + 1 >= s.size() || static_cast<unsigned char>(s[pos + 1]) < 0x80) {
        ++line;
        ++pos;
        continue;
      }
    }
    if (c == '\n') {
      if (line > widest) widest = line;
      line = 0;
      ++pos;
    } else if (c == 0x1B) {
      pos += escapeBytes(s, pos);
    } else {
      const std::size_t end = graphemeEnd(s, pos);
      line += clusterCells(s.substr(pos, end - pos));
      pos = end;
    }
  }
  // The last line has no newline to record it, so it is compared here.
  return line > widest ? line : widest;
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string stripEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t esc = s.find('\x1B', pos);
    if (esc == std::string_view::npos) {
      out.append(s.substr(pos));
      break;
    }
    out.append(s.substr(pos, esc - pos));
    // An unterminated sequence reaches the end of s, so the rest of the text is dropped with it.
    pos = esc + escapeBytes(s, esc);
  }
  return out;
}

}  // namespace tui
