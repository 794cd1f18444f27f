#pragma once
// Text measurement: display cells, grapheme clusters, code points and escape sequences.
// Every width decision in the program goes through here.
//
// Units: "cells" are terminal columns, "chars" are Unicode code points, "bytes" are UTF-8 bytes.
// Invalid UTF-8 is read as U+FFFD (one cell), one replacement per maximal invalid subpart.
// Escape sequences (ESC ...) take no cells. Their extent follows one rule everywhere:
//   ESC [ ... final byte 0x40-0x7E   (control sequence)
//   ESC ] ... BEL or ESC \           (operating-system command; unterminated runs to the end)
//   ESC x                            (any other: two characters)
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/utf8.h"

namespace tui {

using base::kReplacementChar;

// Decodes the code point at s[pos] and advances pos past it; invalid input gives U+FFFD.
inline char32_t decodeRune(std::string_view s, std::size_t& pos) {
  const base::Utf8Char ch = base::decodeUtf8(s, pos);
  pos += ch.size;
  return ch.cp;
}
void appendUtf8(std::string& out, char32_t cp);
// s with every invalid UTF-8 subpart replaced by U+FFFD.
inline std::string validUtf8(std::string_view s) { return base::sanitizeUtf8(s); }
inline bool isValidUtf8(std::string_view s) { return base::firstInvalidUtf8(s) == std::string_view::npos; }
std::u32string toChars(std::string_view s);
std::string fromChars(std::u32string_view chars);
std::size_t charCount(std::string_view s);

// Bytes in the escape sequence that starts at s[pos] (s[pos] must be ESC).
std::size_t escapeBytes(std::string_view s, std::size_t pos);
// Index just past the escape sequence starting at chars[i] (chars[i] must be ESC).
std::size_t escapeEndChars(std::u32string_view chars, std::size_t i);

// Cells of one code point on its own: 2 for East Asian wide and emoji, 0 for combining,
// zero-width and control characters, 1 otherwise.
int runeCells(char32_t cp);

// Byte index just past the grapheme cluster that starts at s[pos]. An ESC starts no cluster
// (callers skip escapes with escapeBytes first); a cluster never swallows a following ESC.
std::size_t graphemeEnd(std::string_view s, std::size_t pos);
// Cells of one grapheme cluster.
int clusterCells(std::string_view cluster);
// True for a cluster whose width terminals disagree on: emoji with a presentation selector,
// ZWJ sequences (and a ZWJ after anything), skin-tone modifiers, flags, and letters with a
// spacing mark (Thai, Indic scripts). clusterCells is one guess for these; a terminal may
// advance its cursor by another.
bool widthDisputed(std::string_view cluster);

// Cells of a text: escape sequences count nothing, "\n" separates lines and the widest line
// counts.
int width(std::string_view s);

// One piece of a text, in order: an escape sequence, a newline, or a grapheme cluster.
struct Segment {
  enum Kind { Cluster, Escape, Newline };
  Kind kind;
  std::string_view bytes;
  int cells;  // 0 for escapes and newlines
};

// Calls f(const Segment&) for every piece of s; f returns false to stop early.
template <typename F>
void forEachSegment(std::string_view s, F&& f) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    Segment seg{Segment::Cluster, {}, 0};
    std::size_t end;
    if (c == 0x1B) {
      end = pos + escapeBytes(s, pos);
      seg.kind = Segment::Escape;
    } else if (c == '\n') {
      end = pos + 1;
      seg.kind = Segment::Newline;
    } else {
      end = graphemeEnd(s, pos);
      seg.cells = clusterCells(s.substr(pos, end - pos));
    }
    seg.bytes = s.substr(pos, end - pos);
    pos = end;
    if (!f(static_cast<const Segment&>(seg))) return;
  }
}

// Splits at "\n": a text ending in "\n" has a last, empty line; "" is one empty line.
std::vector<std::string_view> splitLines(std::string_view s);
// The views point into the text: splitting a temporary string would leave them dangling.
template <class S>
  requires std::is_same_v<S, std::string>
std::vector<std::string_view> splitLines(S&& s) = delete;

// s without any escape sequence.
std::string stripEscapes(std::string_view s);

}  // namespace tui
