// Text fitting. Escape sequences are always kept whole: they are zero cells wide and a
// sequence cut in two would show its tail as text.
#include "ui/text/fit.h"

#include "ui/text/strings.h"

#include <algorithm>
#include <cstdio>

#include "tui/text.h"
#include "ui/theme/theme.h"

namespace ui {
namespace {

bool isSpace(char32_t c) { return isSpaceChar(c); }

// The words of s: runs between white space, escape sequences kept whole inside words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = 0;
  bool inWord = false;
  while (pos < s.size()) {
    const std::size_t at = pos;
    bool space = false;
    if (s[pos] == '\x1b') {
      pos += tui::escapeBytes(s, pos);
    } else {
      space = isSpace(tui::decodeRune(s, pos));
    }
    if (space && inWord) out.push_back(s.substr(start, at - start));
    if (!space && !inWord) start = at;
    inWord = !space;
  }
  if (inWord) out.push_back(s.substr(start));
  return out;
}

// Byte length of the first `chars` code points of s; escapes are whole and count nothing.
std::size_t prefixBytes(std::string_view s, int chars) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (s[pos] == '\x1b') {
      pos += tui::escapeBytes(s, pos);
      continue;
    }
    if (chars == 0) break;
    tui::decodeRune(s, pos);
    --chars;
  }
  return pos;
}

// Bytes of the next piece of a word too long for any line: `cells` code points, fewer when
// wide characters would make that wider than `cells` cells (at least one code point, so a
// break always advances). The whole word when what is left fits.
std::size_t pieceBytes(std::string_view word, int cells) {
  int chars = std::max(cells, 1);
  std::size_t n = prefixBytes(word, chars);
  while (chars > 1 && tui::width(word.substr(0, n)) > cells) n = prefixBytes(word, --chars);
  return n;
}

}  // namespace

std::string truncate(std::string_view text, int cells) {
  if (cells < 1) return {};
  if (tui::width(text) <= cells) return std::string(text);
  // Walk whole grapheme clusters: a cluster's width is not the sum of its code points'
  // (emoji sequences), and a kept part must never be wider than the limit.
  std::string out;
  out.reserve(text.size() + 8);
  int sum = 0;
  tui::forEachSegment(text, [&](const tui::Segment& seg) {
    if (seg.kind == tui::Segment::Cluster) {
      sum += seg.cells;
      if (sum > cells - 1) return false;
    }
    out.append(seg.bytes);
    return true;
  });
  if (!tui::isValidUtf8(out)) out = tui::validUtf8(out);
  out.append("…");
  if (text.find("\x1b[") != std::string_view::npos) out.append("\x1b[0m");
  // A hyperlink cut before its end ends with the kept text.
  if (text.find("\x1b]8;") != std::string_view::npos) out.append("\x1b]8;;\x1b\\");
  return out;
}

std::size_t escapeEnd(std::u32string_view chars, std::size_t i) { return tui::escapeEndChars(chars, i); }

std::vector<std::string> wrapLine(std::string_view line, int cells) {
  std::vector<std::string> out;
  for (WrapRow& row : wrapRows(line, cells, false)) out.push_back(std::move(row.text));
  return out;
}

std::vector<WrapRow> wrapRows(std::string_view line, int cells, bool rest) {
  std::vector<WrapRow> out;
  const std::size_t end = line.size();
  if (!rest && tui::width(line) <= cells) {
    out.push_back({std::string(line), end + 1, end});
    return out;
  }
  auto at = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - line.data()); };
  std::string buf;
  int bufCells = 0;
  std::vector<std::string_view> pieces;
  for (std::string_view word : words(line)) {
    const std::size_t wordEnd = at(word) + word.size();
    const int ww = tui::width(word);
    if (ww > cells) {
      // Broken by code points; escape sequences stay whole. Each step looks at one piece
      // only, so a long word costs linear time.
      pieces.clear();
      std::vector<std::size_t> looked;  // end of what deciding each piece looked at
      for (std::size_t n; (n = pieceBytes(word, cells)) < word.size(); word.remove_prefix(n)) {
        pieces.push_back(word.substr(0, n));
        looked.push_back(at(word) + prefixBytes(word, std::max(cells, 1)));
      }
      pieces.push_back(word);
      // A word still growing at the end of the text is surely broken once it has three
      // pieces; with fewer, only its end settles how it breaks.
      const std::size_t sure = pieces.size() > 2 ? at(pieces[2]) : wordEnd;
      if (!buf.empty()) out.push_back({std::move(buf), at(pieces.front()), sure});
      for (std::size_t k = 0; k + 1 < pieces.size(); ++k)
        out.push_back({std::string(pieces[k]), at(pieces[k + 1]), std::max(sure, looked[k])});
      buf.assign(pieces.back());
      bufCells = tui::width(pieces.back());
    } else if (buf.empty()) {
      buf.assign(word);
      bufCells = ww;
    } else if (bufCells + ww + 1 <= cells) {
      buf.push_back(' ');
      buf.append(word);
      bufCells += ww + 1;
    } else {
      out.push_back({std::move(buf), at(word), wordEnd});
      buf.assign(word);
      bufCells = ww;
    }
  }
  if (!buf.empty()) out.push_back({std::move(buf), end + 1, end});
  if (out.empty() && !rest) out.push_back({std::string(), end + 1, end});
  return out;
}

std::string wrapIndent(std::string_view text, int cells, std::string_view indent) {
  const int limit = std::max(cells, 4);
  std::vector<std::string> lines;
  for (std::string_view l : tui::splitLines(text)) {
    if (l.empty()) {
      lines.emplace_back(indent);
      continue;
    }
    for (std::string& piece : wrapLine(l, limit)) {
      std::string s;
      s.reserve(indent.size() + piece.size());
      s.append(indent);
      s.append(piece);
      lines.push_back(std::move(s));
    }
  }
  return join(lines, "\n");
}

std::string wrapRest(std::string_view text, int cells, std::string_view indent) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return {};
  return "\n" + wrapIndent(text.substr(nl + 1), cells, indent);
}

std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view w : words(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

std::string indentLines(std::string_view text, std::string_view indent, int cells) {
  const int limit = std::max(cells, 4);
  std::vector<std::string> lines;
  for (std::string_view l : tui::splitLines(text)) {
    std::string s(indent);
    s.append(truncate(l, limit));
    lines.push_back(std::move(s));
  }
  return join(lines, "\n");
}

std::string clipLines(std::string_view text, int count) {
  count = std::max(count, 0);
  const std::vector<std::string_view> lines = tui::splitLines(text);
  if (lines.size() <= static_cast<std::size_t>(count)) return std::string(text);
  const std::size_t hidden = lines.size() - static_cast<std::size_t>(count);
  char note[64];
  std::snprintf(note, sizeof note, "… %zu earlier lines", hidden);
  std::string out = styleMuted.render(note);
  out.push_back('\n');
  if (count == 0) return out;
  // The kept lines are the tail of text: copy them in one piece.
  const std::string_view firstKept = lines[hidden];
  out.append(text.substr(static_cast<std::size_t>(firstKept.data() - text.data())));
  return out;
}

std::string padStyledLine(std::string_view line, int cells) {
  static constexpr std::string_view kReset = "\x1b[0m";
  if (line.find('\x1b') == std::string_view::npos || line.ends_with(kReset)) return padLine(line, cells);
  std::string closed(line);
  closed.append(kReset);
  return padLine(closed, cells);
}

std::string padLine(std::string_view line, int cells) {
  std::string out(line);
  const int w = tui::width(line);
  if (w < cells) out.append(static_cast<std::size_t>(cells - w), ' ');
  return out;
}

std::string clipLine(std::string_view text, int chars) {
  const std::string_view t = trimView(text);
  if (static_cast<int>(tui::charCount(t)) <= chars) return std::string(t);
  std::size_t pos = 0;
  for (int i = 0, keep = std::max(chars - 1, 1); i < keep && pos < t.size(); ++i) tui::decodeRune(t, pos);
  std::string out(t.substr(0, pos));
  out.append("…");
  return out;
}

std::vector<std::string> wrapPlain(std::string_view text, int chars) {
  std::vector<std::string> out;
  const std::string_view t = trimView(text);
  if (t.empty()) return out;
  const std::size_t limit = static_cast<std::size_t>(std::max(chars, 8));
  for (std::string_view l : tui::splitLines(t)) {
    const std::vector<std::string_view> ws = words(l);
    if (ws.empty()) continue;
    std::string cur(ws[0]);
    std::size_t curChars = tui::charCount(cur);
    for (std::size_t i = 1; i < ws.size(); ++i) {
      const std::size_t n = tui::charCount(ws[i]);
      if (curChars + n + 1 > limit) {
        out.push_back(std::move(cur));
        cur.assign(ws[i]);
        curChars = n;
      } else {
        cur.push_back(' ');
        cur.append(ws[i]);
        curChars += n + 1;
      }
    }
    out.push_back(std::move(cur));
  }
  return out;
}

}  // namespace ui
