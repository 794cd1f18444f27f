// A Markdown reply that grows at its end: finished chunks keep their rows, the open chunk is
// drawn again, and words appended to the paragraph or code line it ends in are drawn on from
// its last row without parsing again, when they cannot change an earlier glyph.
#include <algorithm>
#include <iterator>

#include "ui/text/fit.h"
#include "ui/text/strings.h"
#include "ui/transcript/markdown.h"
#include "ui/transcript/markdown_glyphs.h"

namespace ui {

using namespace md;

namespace {

bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Whether text can be appended to the block `tail` the open chunk's text `before` ends in
// without parsing again, as far as that text's last line decides. Appends that appendFits lets
// through keep it so (they add no line break, and no character that turns the line into
// another block), so it is asked once per tail. What the drawing held back (a table's header
// to be) never ends in a tail.
// No escape sequence or control in the line, that appended text could end or be swallowed by.
bool noControls(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xa0) return false;
  }
  return true;
}

bool tailLineFits(const MdTail& tail, std::string_view before) {
  const std::size_t nl = before.rfind('\n');
  const std::string_view line = before.substr(nl == kNpos ? 0 : nl + 1);
  if (line.empty() || !noControls(line)) return false;
  // A code line holding more than blanks and fence marks can never become the closing fence.
  if (tail.kind == MdTail::Kind::Code) return line.find_first_not_of(" `~") != kNpos;
  // A letter in a paragraph's line: no block marker (list, rule, heading underline, table
  // delimiter) is what that line turns out to be. And no link reference definition, whose
  // title a quote could end.
  return std::ranges::any_of(line, [](char c) { return asciiAlnum(c) && (c < '0' || c > '9'); }) &&
         before.find("]:") == kNpos;
}

// Whether `added`, appended to the text `before` that ends in the block `tail`, only extends
// that block's text and leaves every glyph drawn for `before` as it was.
bool appendFits(const MdTail& tail, std::string_view before, std::string_view added) {
  if (before.empty() || added.empty()) return false;
  // Printable ASCII: no tab (its width depends on the column), no line break (a new line can
  // start a block).
  for (const char c : added) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  if (tail.kind == MdTail::Kind::Code) return true;
  if (tail.kind != MdTail::Kind::Prose || tail.glyphs.empty()) return false;
  // Characters that neither close a span nor start one that could take in earlier text.
  static constexpr std::string_view kInert = " ,;?'\"-/#%+=^{}$(.";
  for (const char c : added) {
    if (!asciiAlnum(c) && kInert.find(c) == kNpos) return false;
  }
  // After a blank, nothing the text so far ends in carries on: the end of a paragraph counts as
  // a blank for emphasis, and links and entities stop at one.
  if (added.front() == ' ') return lowerASCII(added).find("www.") == kNpos;
  // Else it ends in a plain word (or blanks): no span, entity or link is open at its end for
  // the new text to carry on. Or it ends in the closing backtick of a code span: nothing but
  // another backtick changes a code span, and no emphasis or link is open at its end (their
  // marks would have drawn the span in their look too).
  const bool afterCode = tail.glyphs.back().attrs == (tail.attrs | kCode) && before.back() == '`';
  if (!afterCode && tail.glyphs.back().attrs != tail.attrs) return false;
  const std::size_t wordAt = before.find_last_of(" \n");
  const std::string_view word = before.substr(wordAt == kNpos ? 0 : wordAt + 1);
  if (!afterCode && !std::ranges::all_of(word, asciiAlnum)) return false;
  // No bare link that could run on across the code span: one needs "www.", "@" or "://".
  if (afterCode && word.find_first_of(":@") != kNpos) return false;
  // No "www." that a bare link starts with.
  return lowerASCII(std::string(word) + std::string(added)).find("www.") == kNpos;
}

// Whether a line break appended to the paragraph `tail` the text `before` ends in changes no
// glyph: a paragraph's last line break is no glyph, and the line it ends can then be no hard
// break (trailing blanks or a backslash). Were that line a table's header to be, it would have
// been held back with or without the break, and no tail kept.
bool breakFits(const MdTail& tail, std::string_view before) {
  if (tail.kind != MdTail::Kind::Prose || tail.glyphs.empty() || before.empty()) return false;
  if (before.back() == ' ' || before.back() == '\\') return false;
  return tail.lineFits || tailLineFits(tail, before);
}

// Whether `added` (that appendFits lets through), starting the line after a paragraph's line
// break, only carries the paragraph on: a letter first, as no block starts with one, nor does
// a setext underline or a table's delimiter row.
bool brokenLineFits(std::string_view added) {
  const std::size_t first = added.find_first_not_of(' ');
  return first != kNpos && asciiAlnum(added[first]) && (added[first] < '0' || added[first] > '9');
}

// Whether a line of a code block whose lines are the source's is, or may be, its closing fence:
// any run of three fence marks after at most three blanks, with only blanks after it, counts.
bool fenceLike(std::string_view line) {
  std::size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return false;
  std::size_t n = 0;
  while (i + n < line.size() && line[i + n] == line[i]) ++n;
  return n >= 3 && line.find_first_not_of(" \t", i + n) == kNpos;
}

// Draws row `row` of the tail's block from `g`'s glyphs [from, to), padded, onto `lines`; kept
// in the tail's drawn rows too while they are tracked.
void pushTailRow(std::vector<std::string>& lines, MdTail& t, std::size_t row, const Glyphs& g,
                 std::size_t from, std::size_t to, int width, bool tracked) {
  const std::string& prefix = row == t.firstRow ? t.first : t.rest;
  std::string drawn = drawRow(prefix + t.lead, g, from, to, t.sgr, t.links, t.cut);
  lines.push_back(padStyledLine("  " + drawn, width));
  if (tracked) t.drawn.push_back(std::move(drawn));
}

}  // namespace

std::size_t MarkdownRows::update(std::vector<std::string>& lines, std::size_t first, std::string_view body,
                                 std::uint64_t origin, std::uint64_t start, int cells, int width,
                                 bool closed) {
  // Settled rows here are those of finished chunks.
  const RowsDrawnFor now{origin, start, cells, width, first};
  const bool same = carriesOn(now, lines.size(), true) && chunk_ >= start && chunk_ - start <= body.size();
  std::size_t unchanged = settled_;
  bool cut = false;
  if (same && start > drawn_.start) {
    // The reply's front was dropped: the rows of chunks wholly gone go, the rest of the chunk
    // the cut fell in is drawn on its own, and every later chunk keeps its rows. Drawing all
    // that is kept again would stall the screen once per cut.
    std::size_t gone = 0, rows = 0;
    while (gone < chunks_.size() && chunks_[gone].first < start) rows += chunks_[gone++].second;
    const std::uint64_t next = gone < chunks_.size() ? chunks_[gone].first : chunk_;
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(gone));
    std::vector<std::string> piece;
    drawPiece(piece, body.substr(0, static_cast<std::size_t>(next - start)), false, {}, false, cells, true);
    std::vector<std::string> padded;
    for (const std::string& row : piece) padded.push_back(padStyledLine("  " + row, width));
    const auto at = lines.begin() + static_cast<std::ptrdiff_t>(first);
    lines.erase(at, at + static_cast<std::ptrdiff_t>(rows));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first), padded.begin(), padded.end());
    settled_ = settled_ - rows + padded.size();
    if (next == chunk_ && chunks_.empty() && padded.empty()) blankBefore_ = false;
    chunks_.insert(chunks_.begin(), {start, padded.size()});
    drawn_.start = start;
    unchanged = 0;
    cut = true;
  }
  if (same && start == drawn_.start && !closed && drawAppended(lines, body, start, width, unchanged))
    return unchanged;
  if (!same) {
    startOver(now);
    chunk_ = start;
    blankBefore_ = false;
    fence_ = OpenFence{};
    chunks_.clear();
    unchanged = 0;
  }
  // The open chunk's rows drawn before: those it draws again the same are not padded again.
  std::vector<std::string> before;
  if (same && lines.size() == first + settled_ + tail_.drawn.size()) {
    before.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first + settled_)),
                  std::make_move_iterator(lines.end()));
  } else {
    tail_.drawn.clear();
  }
  const std::size_t openFrom = settled_;
  lines.resize(first + settled_);
  std::size_t at = static_cast<std::size_t>(chunk_ - start);
  lastDrawn_ = body.size() - at;
  std::vector<std::string> fresh;
  auto keep = [&] {
    for (std::string& row : fresh) lines.push_back(padStyledLine("  " + row, width));
    fresh.clear();
  };
  while (true) {
    const ChunkEnd end = findChunkEnd(body, at, fence_);
    if (end.at == kNpos) break;
    drawPiece(fresh, body.substr(at, end.at - at), blankBefore_, fence_, lines.size() > first, cells, true);
    keep();
    chunks_.emplace_back(start + at, lines.size() - first - settled_);
    settled_ = lines.size() - first;
    at = end.at;
    chunk_ = start + at;
    blankBefore_ = end.blankBefore;
    fence_ = end.fence;
  }
  // The drawing keeps the tail's kind up to date itself (its glyphs may yet serve it).
  if (closed) {
    tail_.kind = MdTail::Kind::None;
    tail_.parses.reset();  // the finished reply is drawn from parses of its own
  }
  drawPiece(fresh, body.substr(at), blankBefore_, fence_, lines.size() > first, cells, closed,
            closed ? nullptr : &tail_);
  // Rows drawn before stand for the open chunk's only while it starts where it did.
  if (settled_ != openFrom) {
    before.clear();
    tail_.drawn.clear();
  }
  bool leading = !cut && unchanged == openFrom;  // every row so far stayed where it was
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    if (k < before.size() && fresh[k] == tail_.drawn[k]) {
      lines.push_back(std::move(before[k]));
      if (leading) ++unchanged;
    } else {
      lines.push_back(padStyledLine("  " + fresh[k], width));
      leading = false;
    }
  }
  tail_.drawn = std::move(fresh);
  drawnEnd_ = start + body.size();
  return unchanged;
}

bool MarkdownRows::drawAppended(std::vector<std::string>& lines, std::string_view body, std::uint64_t start,
                                int width, std::size_t& unchanged) {
  MdTail& t = tail_;
  if (t.kind == MdTail::Kind::None || drawnEnd_ < chunk_ || chunk_ < start) return false;
  const auto chunkAt = static_cast<std::size_t>(chunk_ - start);
  const auto drawnAt = static_cast<std::size_t>(drawnEnd_ - start);
  // Past the limit the chunk ends inside the text: that is drawn from the parse.
  if (drawnAt > body.size() || body.size() - chunkAt > kChunkLimit) return false;
  if (lines.size() != drawn_.first + settled_ + t.row + 1) return false;
  std::string_view before = body.substr(chunkAt, drawnAt - chunkAt);
  std::string_view added = body.substr(drawnAt);
  if (t.kind == MdTail::Kind::Code && t.verbatim)
    return drawCodeLines(lines, body, before, added, start, width, unchanged);
  if (added.starts_with('\n') && !t.lineBroken) {
    // A line break in a paragraph draws nothing until the next line shows it carries it on.
    if (!breakFits(t, before)) return false;
    t.lineBroken = true;
    t.lineFits = false;
    if (added.size() == 1) {
      unchanged = lines.size() - drawn_.first;
      drawnEnd_ = start + body.size();
      lastDrawn_ = 1;
      return true;
    }
    before = body.substr(chunkAt, drawnAt + 1 - chunkAt);
    added.remove_prefix(1);
  }
  if (!appendFits(t, before, added)) return false;
  if (t.lineBroken) {
    if (!brokenLineFits(added)) return false;
    t.lineFits = true;
  } else if (!t.lineFits) {
    if (!tailLineFits(t, before)) return false;
    t.lineFits = true;
  }
  const bool code = t.kind == MdTail::Kind::Code;
  if (code && t.grammar) return drawColouredCode(lines, body, added, start, width, unchanged);
  // A paragraph's trailing blanks were no glyphs: they come back before the new words. A line
  // break in it is drawn as a blank, the next line's leading blanks dropped.
  std::size_t blanks = 0;
  while (!code && blanks < before.size() && before[before.size() - 1 - blanks] == ' ') ++blanks;
  std::string_view words = added;
  if (t.lineBroken) {
    blanks = 1;
    words.remove_prefix(words.find_first_not_of(' '));
    t.lineBroken = false;
  }
  appendText(t.glyphs, std::string(blanks, ' ') + std::string(words), code ? kCode : t.attrs);
  while (!code && !t.glyphs.empty() && t.glyphs.back().space) t.glyphs.popBack();
  const auto rows = wrapGlyphs(t.glyphs, t.cells, code, t.rowStart);
  unchanged = settled_ + t.row;
  lines.resize(drawn_.first + settled_ + t.row);
  const bool tracked = tail_.drawn.size() == t.row + 1;
  tail_.drawn.resize(tracked ? t.row : 0);
  for (std::size_t k = 0; k < rows.size(); ++k)
    pushTailRow(lines, t, t.row + k, t.glyphs, rows[k].first, rows[k].second, width, tracked);
  t.row += rows.size() - 1;
  t.rowStart = rows.back().first;
  drawnEnd_ = start + body.size();
  lastDrawn_ = body.size() - drawnAt;
  return true;
}

// Text appended to the last line of a coloured code block: the block is parsed again (its old
// parse reused) and, when no colour before that line changed, that line's rows are drawn again.
bool MarkdownRows::drawColouredCode(std::vector<std::string>& lines, std::string_view body,
                                    std::string_view added, std::uint64_t start, int width,
                                    std::size_t& unchanged) {
  MdTail& t = tail_;
  if (!t.parses || t.parse >= t.parses->size()) return false;
  syntax::Highlighter& h = (*t.parses)[t.parse]->parse;
  if (t.lineStart > h.text().size()) return false;
  // The next drawing from the parse finds this text parsed already.
  if (h.append(t.grammar, added) < t.lineStart) return false;
  const std::string_view line = std::string_view(h.text()).substr(t.lineStart);
  Glyphs g;
  appendCode(g, line, h.tokens().data() + t.lineStart);
  const auto rows = wrapGlyphs(g, t.cells, true);
  if (rows.empty() || t.lineRow > t.row) return false;
  unchanged = settled_ + t.lineRow;
  lines.resize(drawn_.first + settled_ + t.lineRow);
  const bool tracked = tail_.drawn.size() == t.row + 1;
  tail_.drawn.resize(tracked ? t.lineRow : 0);
  for (std::size_t k = 0; k < rows.size(); ++k)
    pushTailRow(lines, t, t.lineRow + k, g, rows[k].first, rows[k].second, width, tracked);
  t.row = t.lineRow + rows.size() - 1;
  t.rowStart = rows.back().first;
  t.glyphs = std::move(g);
  drawnEnd_ = start + body.size();
  lastDrawn_ = added.size();
  return true;
}

// Text appended to a code block whose lines are the source's as written: while no line it ends
// in is a closing fence, the block goes on, so the rows from the current line's first on are
// drawn again and new lines' rows follow. A line break at the end is drawn by the next line, as
// the whole drawing leaves an empty last line out. A coloured block is parsed again, and drawn
// so only when no colour before the current line changed.
bool MarkdownRows::drawCodeLines(std::vector<std::string>& lines, std::string_view body,
                                 std::string_view before, std::string_view added, std::uint64_t start,
                                 int width, std::size_t& unchanged) {
  MdTail& t = tail_;
  if (added.empty()) return false;
  for (const char c : added) {
    if (c != '\n' && (c < 0x20 || c > 0x7e)) return false;
  }
  std::string_view current;  // the line drawn last, as the source has it
  if (!t.lineBroken) {
    if (before.empty() || before.back() == '\n') return false;
    const std::size_t nl = before.rfind('\n');
    current = before.substr(nl == kNpos ? 0 : nl + 1);
    if (!noControls(current)) return false;
  }
  const std::string text = std::string(current) + std::string(added);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t nl = text.find('\n', at);
    parts.push_back(std::string_view(text).substr(at, nl == kNpos ? kNpos : nl - at));
    if (nl == kNpos) break;
    at = nl + 1;
  }
  if (std::ranges::any_of(parts, fenceLike)) return false;
  const bool pending = parts.back().empty() && parts.size() > 1;  // the text ends in a line break
  if (pending) parts.pop_back();
  std::size_t row = t.lineBroken ? t.row + 1 : t.lineRow;
  if (row > t.row + 1) return false;
  const syntax::Token* tokens = nullptr;
  std::size_t lineStart = 0;  // where the current line starts in the parsed text
  if (t.grammar) {
    if (!t.parses || t.parse >= t.parses->size()) return false;
    syntax::Highlighter& h = (*t.parses)[t.parse]->parse;
    const std::size_t old = h.text().size();
    lineStart = t.lineBroken ? old + 1 : t.lineStart;
    if (!t.lineBroken && (t.lineStart > old || std::string_view(h.text()).substr(t.lineStart) != current))
      return false;
    // The parsed text ends in `current` already; a broken line's break was not parsed yet.
    std::string more = t.lineBroken ? "\n" : "";
    more += added;
    if (pending) more.pop_back();
    // The next drawing from the parse finds this text parsed already.
    if (h.append(t.grammar, more) < (t.lineBroken ? old : t.lineStart)) return false;
    tokens = h.tokens().data() + lineStart;
  }
  unchanged = settled_ + row;
  lines.resize(drawn_.first + settled_ + row);
  const bool tracked = tail_.drawn.size() == t.row + 1;
  tail_.drawn.resize(tracked ? row : 0);
  std::size_t offset = 0;  // of the line in `text`
  for (const std::string_view part : parts) {
    Glyphs g;
    appendCode(g, part, tokens ? tokens + offset : nullptr);
    auto rows = wrapGlyphs(g, t.cells, true);
    if (rows.empty()) rows.emplace_back(0, 0);
    t.lineRow = row;
    for (const auto& [from, to] : rows) {
      pushTailRow(lines, t, row, g, from, to, width, tracked);
      ++row;
    }
    t.lineStart = lineStart + offset;
    t.rowStart = rows.back().first;
    t.glyphs = std::move(g);
    offset += part.size() + 1;
  }
  t.row = row - 1;
  t.lineBroken = pending;
  t.lineFits = false;
  drawnEnd_ = start + body.size();
  lastDrawn_ = added.size();
  return true;
}

}  // namespace ui
