/*
 * Draws a unified diff by first rebuilding the two texts behind it: the old one from context and
 * removed lines, the new one from context and added lines. Each text is highlighted as a whole, so
 * a construct spanning several lines is read in context, and each diff line then finds its tokens
 * through the offset noted when it was appended. Removed and added runs are paired in between, and
 * a word comparison flags the bytes to tint. The on/off flag is shared by the whole program and is
 * not consulted by the drawing itself.
 */
#include "ui/syntax/diff_colours.h"

#include <algorithm>
#include <cstdint>

#include "tui/text.h"
#include "ui/syntax/highlight.h"
#include "ui/theme/theme.h"

namespace ui::syntax {
namespace {

bool diffFlag = false;

// Bytes with the high bit set count as word characters, so the bytes of a UTF-8 character stay in
// one word.
bool wordChar(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' ||
         (static_cast<unsigned char>(c) & 0x80) != 0;
}

// The views cover s without gaps and point into it, which changedWords needs to turn a word back
// into byte offsets: "a+=b1" gives "a", "+", "=", "b1".
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i + 1;
    if (wordChar(s[i]))
      while (j < s.size() && wordChar(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// A line of the diff and where its text lies in the side it was parsed in.
struct Line {
  char mark = 0;  // '+', '-', ' ', or 0 for a header or anything else
  std::string_view text;
  std::size_t at = 0;        // in the side's text
  // Empty when the line has no pair, which drawLine takes as nothing changed.
  std::vector<bool> change;  // bytes of text changed against its pair
};

// Whole-number blend, rounded down: 200 and 100 at 35 percent give (7000 + 6500) / 100 = 135.
tui::Color mix(tui::Color a, tui::Color b, int percentA) {
  auto m = [&](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>((x * percentA + y * (100 - percentA)) / 100);
  };
  return tui::Color{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// `tokens` must belong to the side that l.at was measured in, since l.at + i indexes it directly.
std::string drawLine(const Line& l, const std::vector<Token>& tokens) {
  const tui::Style& markStyle = l.mark == '+' ? styleDiffAdd : l.mark == '-' ? styleDiffDel : styleMuted;
  std::string out = markStyle.render(std::string(1, l.mark));
  const tui::Color tint = mix(l.mark == '+' ? colorSuccess : colorError, colorCanvas, 35);
  std::size_t i = 0;
  while (i < l.text.size()) {
    const Token t = tokens[l.at + i];
    const bool changed = !l.change.empty() && l.change[i];
    // A run goes on while both token and changed flag stay the same; it then takes in any UTF-8
    // continuation bytes, so no character is split between two styled pieces.
    std::size_t j = i + 1;
    while (j < l.text.size() && tokens[l.at + j] == t && (!l.change.empty() && l.change[j]) == changed) ++j;
    while (j < l.text.size() && (static_cast<unsigned char>(l.text[j]) & 0xC0) == 0x80) ++j;
    tui::Style s = tokenStyle(t);
    if (l.mark == ' ') s = s.faint();
    if (changed) s = s.background(tint);
    out += s.render(l.text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

bool diffColours() { return diffFlag && syntaxEnabled(); }
void setDiffColours(bool on) { diffFlag = on; }

std::pair<std::vector<bool>, std::vector<bool>> changedWords(std::string_view a, std::string_view b) {
  // Every byte starts as changed and common words are cleared later, so an early return marks both
  // lines whole.
  std::vector<bool> ca(a.size(), true), cb(b.size(), true);
  const auto wa = words(a), wb = words(b);
  const std::size_t n = wa.size(), m = wb.size();
  // Long lines are compared whole: a table of their words would cost more than it shows.
  if (n == 0 || m == 0 || n * m > 40000) return {ca, cb};
  // Cell (i, j) holds the length of the longest common subsequence of the words from i and from j
  // on. The extra row and column stay 0 as the base. With n * m at most 40000 the shorter side has
  // at most 200 words, so 16 bits are enough.
  std::vector<std::uint16_t> len((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return len[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = wa[i] == wb[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                : std::max(at(i + 1, j), at(i, j + 1));
  // Walks the table from the front, clearing matched words and otherwise dropping the word whose
  // loss keeps the longer match. For "int a" and "int b", "int" and the blank are cleared and only
  // byte 4 stays flagged on each side.
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (wa[i] == wb[j]) {
      std::fill_n(ca.begin() + (wa[i].data() - a.data()), wa[i].size(), false);
      std::fill_n(cb.begin() + (wb[j].data() - b.data()), wb[j].size(), false);
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return {ca, cb};
}

std::vector<std::string> colourDiffLines(std::string_view diff, const Grammar& grammar) {
  while (diff.ends_with('\n')) diff.remove_suffix(1);
  std::vector<Line> lines;
  std::string oldSide, newSide;
  bool inHunk = false;
  for (std::string_view text : tui::splitLines(diff)) {
    Line l;
    if (text.starts_with("@@")) {
      inHunk = true;
    } else if (inHunk && !text.empty() && (text[0] == '+' || text[0] == '-' || text[0] == ' ')) {
      l.mark = text[0];
      l.text = text.substr(1);
      std::string& side = l.mark == '-' ? oldSide : newSide;
      // Taken before the append, so it is where this line begins. A context line keeps its offset
      // in the new side, and is drawn with that side's tokens.
      l.at = side.size();
      side.append(l.text).push_back('\n');
      // The unchanged lines belong to both sides: the old one reads them too.
      if (l.mark == ' ') oldSide.append(l.text).push_back('\n');
    } else if (!text.starts_with('\\')) {
      inHunk = false;  // a file's header, or text that is no part of a hunk
    }
    if (l.mark == 0) l.text = text;
    lines.push_back(std::move(l));
  }
  // Removed lines paired in order with the added lines that follow them.
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t dels = i;
    while (dels < lines.size() && lines[dels].mark == '-') ++dels;
    std::size_t adds = dels;
    while (adds < lines.size() && lines[adds].mark == '+') ++adds;
    // With three removed and two added lines, two pairs are compared and the third removed line
    // gets no tint.
    for (std::size_t k = 0; k < std::min(dels - i, adds - dels); ++k) {
      auto [a, b] = changedWords(lines[i + k].text, lines[dels + k].text);
      lines[i + k].change = std::move(a);
      lines[dels + k].change = std::move(b);
    }
    // Moves on by at least one line, or a header or context line would hold the loop in place.
    i = adds > i ? adds : i + 1;
  }
  const std::vector<Token> oldTokens = highlight(&grammar, oldSide);
  const std::vector<Token> newTokens = highlight(&grammar, newSide);
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const Line& l : lines) {
    if (l.mark == 0) {
      const tui::Style& s = l.text.starts_with("+++") || l.text.starts_with("---") ? styleWarningBold
                            : l.text.starts_with("@@")                             ? styleInfoBold
                                                                                   : styleMuted;
      out.push_back(s.render(l.text));
    } else {
      out.push_back(drawLine(l, l.mark == '-' ? oldTokens : newTokens));
    }
  }
  return out;
}

}  // namespace ui::syntax
