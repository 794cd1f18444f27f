// The blocks of a Markdown chunk, drawn from md4c's callbacks: quotes and lists become the
// prefixes of the rows inside them, paragraphs and headings rows of wrapped glyphs, code blocks
// rows under a bar, tables boxes.
#include <md4c.h>

#include <algorithm>
#include <numeric>
#include <tuple>

#include "tui/text.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"
#include "ui/transcript/markdown.h"
#include "ui/transcript/markdown_drawer.h"

namespace ui {

namespace md {

// Returning 0 keeps md4c parsing; another value would stop it. The tail is dropped after the
// drawing, so one kept by the flush of earlier text goes as well.
int Drawer::enterBlock(MD_BLOCKTYPE type, void* detail) {
  enterBlockDrawn(type, detail);
  // A block after the kept one: the drawing no longer ends in it.
  if (type != MD_BLOCK_DOC) dropTail();
  return 0;
}

// Starting blocks flush the pending inline text first. In a tight list md4c reports an item's text
// without a paragraph around it, so for "- a" with a nested list below, entering that list is what
// ends the text "a".
void Drawer::enterBlockDrawn(MD_BLOCKTYPE type, void* detail) {
  switch (type) {
    case MD_BLOCK_DOC:
      break;
    case MD_BLOCK_QUOTE: {
      flushInline();
      gap();
      const std::string bar = styled("│ ", look(QuoteBar));
      containers_.push_back({type, bar, bar, 2});
      ++quotes_;
      break;
    }
    case MD_BLOCK_UL:
    case MD_BLOCK_OL: {
      flushInline();
      gap();
      // The list itself adds no prefix and no width; it carries the numbering and tightness, while
      // each item pushes a container of its own with the mark.
      Container c{type, "", "", 0};
      c.ordered = type == MD_BLOCK_OL;
      if (c.ordered) {
        const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
        c.tight = d->is_tight != 0;
        c.next = d->start;
      } else {
        c.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
      }
      containers_.push_back(std::move(c));
      break;
    }
    case MD_BLOCK_LI: {
      flushInline();
      const auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
      Container& list = containers_.back();
      std::string mark;
      std::uint16_t markAttrs = kMarker;
      if (list.ordered) {
        // Counts on from the number the source starts with, whatever the later items say: a list
        // starting at 3 shows "3. ", "4. ", "5. ".
        mark = std::to_string(list.next++) + ". ";
      } else {
        int depth = 0;
        // Counts the open bullet lists, this one included, so depth is at least 1 here. Ordered
        // lists in between don't count, and a fourth level starts over with the first bullet.
        for (const Container& c : containers_) depth += c.type == MD_BLOCK_UL ? 1 : 0;
        static constexpr std::string_view kBullets[] = {"• ", "◦ ", "▪ "};
        mark = kBullets[(depth - 1) % 3];
      }
      if (d->is_task) {
        const bool done = d->task_mark == 'x' || d->task_mark == 'X';
        const std::string box = done ? "☑ " : "☐ ";
        // The box takes the bullet's place but follows a number, as in "2. ☑ ".
        mark = list.ordered ? mark + box : box;
        if (done) markAttrs = kDone;
      }
      // Measured in cells, not bytes: "• " is four bytes but two cells, so the item's later rows
      // are indented by two blanks and line up with its text.
      const int w = tui::width(mark);
      Container item{type, styled(mark, markAttrs), std::string(static_cast<std::size_t>(w), ' '), w};
      item.tight = list.tight;
      containers_.push_back(std::move(item));
      break;
    }
    case MD_BLOCK_HR:
      flushInline();
      break;
    case MD_BLOCK_H:
      flushInline();
      // Levels 5 and 6 share the look of level 4. The look stays set until the heading is left.
      look_ = static_cast<Look>(std::min(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level, 4u));
      break;
    case MD_BLOCK_CODE: {
      flushInline();
      inCode_ = true;
      codeText_.clear();
      const auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
      // md4c gives a null text pointer when no language is named, which must not reach the
      // string_view with a length.
      codeLang_.assign(d->lang.text ? std::string_view(d->lang.text, d->lang.size) : std::string_view());
      codeVerbatim_ = containers_.empty() && fenceStartsLine(d->info.text, d->fence_char);
      break;
    }
    case MD_BLOCK_HTML:
    case MD_BLOCK_P:
      flushInline();
      break;
    case MD_BLOCK_TABLE:
      flushInline();
      inTable_ = true;
      table_ = Table{};
      break;
    case MD_BLOCK_THEAD:
      inHead_ = true;
      break;
    case MD_BLOCK_TBODY:
      break;
    case MD_BLOCK_TR:
      table_.rows.emplace_back();
      if (inHead_) ++table_.headRows;
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      table_.rows.back().emplace_back();
      // The first row alone sets the alignments, one per column. md4c passes the same detail type
      // for head and body cells.
      if (table_.rows.size() == 1) table_.aligns.push_back(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
      inCell_ = true;
      header_ = type == MD_BLOCK_TH;
      break;
  }
}

int Drawer::leaveBlock(MD_BLOCKTYPE type, void* /*detail*/) {
  switch (type) {
    case MD_BLOCK_DOC:
      flushInline();
      break;
    case MD_BLOCK_QUOTE:
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      flushInline();
      if (type == MD_BLOCK_QUOTE) --quotes_;
      containers_.pop_back();
      endBlock();
      break;
    case MD_BLOCK_LI:
      flushInline();
      // An item without any content has drawn no row yet; the empty row makes its mark show.
      if (!containers_.back().usedFirst) emit({}, 0, 0);
      containers_.pop_back();
      // The item is popped already, so back() is its list here: items of a loose list ask for a
      // gap between them.
      if (!tightContext() && !containers_.empty() && !containers_.back().tight) pendingGap_ = true;
      break;
    case MD_BLOCK_HR: {
      gap();
      Glyphs rule;
      for (int i = 0; i < avail(); ++i) appendText(rule, "─", look(Rule));
      emit(rule, 0, rule.size());
      endBlock();
      break;
    }
    case MD_BLOCK_H:
      flushInline();
      look_ = Plain;
      break;
    case MD_BLOCK_CODE:
      inCode_ = false;
      // The code came in pieces through text(), so the block can be drawn only now that it is
      // whole.
      drawCode();
      break;
    case MD_BLOCK_HTML:
    case MD_BLOCK_P:
      flushInline();
      break;
    case MD_BLOCK_TABLE:
      inTable_ = false;
      drawTable();
      break;
    case MD_BLOCK_THEAD:
      inHead_ = false;
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      inCell_ = false;
      header_ = false;
      break;
    case MD_BLOCK_TBODY:
    case MD_BLOCK_TR:
      break;
  }
  return 0;
}

// Spans nest, so each style is a counter rather than a flag: when an emphasis inside another one
// ends, em_ falls from 2 to 1 and the rest stays emphasised. Every increment here needs its
// decrement in leaveSpan.
int Drawer::enterSpan(MD_SPANTYPE type, void* detail) {
  switch (type) {
    case MD_SPAN_EM:
      ++em_;
      break;
    case MD_SPAN_STRONG:
      ++strong_;
      break;
    case MD_SPAN_DEL:
      ++del_;
      break;
    case MD_SPAN_CODE:
      ++code_;
      break;
    case MD_SPAN_A: {
      const auto* d = static_cast<MD_SPAN_A_DETAIL*>(detail);
      // Remembers where the link's text starts among the glyphs, so that leaveSpan can read the
      // shown text back and compare it with the target.
      links_.emplace_back(std::string(d->href.text, d->href.size), target().size());
      ++link_;
      openLinks_.push_back(linkIndex(links_.back().first));
      break;
    }
    case MD_SPAN_IMG: {
      const auto* d = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
      ++image_;
      // The mark is appended before the position is taken; otherwise it would count as part of the
      // image's text.
      appendText(target(), "▣ ", attrs());
      links_.emplace_back(std::string(d->src.text, d->src.size), target().size());
      break;
    }
    default:
      break;
  }
  return 0;
}

int Drawer::leaveSpan(MD_SPANTYPE type, void* /*detail*/) {
  switch (type) {
    case MD_SPAN_EM:
      --em_;
      break;
    case MD_SPAN_STRONG:
      --strong_;
      break;
    case MD_SPAN_DEL:
      --del_;
      break;
    case MD_SPAN_CODE:
      --code_;
      break;
    case MD_SPAN_A:
    case MD_SPAN_IMG: {
      if (type == MD_SPAN_A) {
        --link_;
        if (!openLinks_.empty()) openLinks_.pop_back();
      }
      if (type == MD_SPAN_IMG) --image_;
      if (links_.empty()) break;
      // Links and images share this stack. An image inside a link was pushed later and is left
      // earlier, so the top entry is the one being left.
      auto [href, from] = std::move(links_.back());
      links_.pop_back();
      Glyphs& g = target();
      const std::string shown = plainText(g, std::min(from, g.size()), g.size());
      // md4c puts a scheme before bare web and mail addresses that it links by itself, so a text
      // that differs from the target by the scheme alone counts as saying it.
      const std::string url = cleanUrl(href);
      // The target is shown once, after the text, unless the text already says it.
      if (!url.empty() && url != shown && url != "http://" + shown && url != "https://" + shown &&
          url != "mailto:" + shown)
        appendText(g, " (" + url + ")", static_cast<std::uint16_t>(kMuted | (look_ << 8)));
      break;
    }
    default:
      break;
  }
  return 0;
}

// md4c hands out pointers into the source for ordinary text, but may pass strings of its own, such
// as for line breaks. Only pointers within the source may move textEnd_ or the table's bounds,
// since both are used as places in it.
int Drawer::text(MD_TEXTTYPE type, std::string_view text) {
  const bool inSource =
      !text.empty() && source_ && text.data() >= source_ && text.data() < source_ + sourceSize_;
  if (inSource) textEnd_ = text.data() + text.size();
  // low and high grow to span the text of all cells; drawTable finds the table's source lines from
  // them.
  if (inTable_ && inSource) {
    if (!table_.low || text.data() < table_.low) table_.low = text.data();
    if (!table_.high || text.data() + text.size() > table_.high) table_.high = text.data() + text.size();
  }
  if (inCode_) {
    // Code is gathered as it comes, before the switch below, so line breaks stay line breaks and
    // nothing is styled.
    codeText_.append(text);
    return 0;
  }
  Glyphs& g = target();
  switch (type) {
    case MD_TEXT_NULLCHAR:
      appendText(g, "\uFFFD", attrs(), currentLink());
      break;
    // A hard break travels as a glyph of no cells and no text, so it keeps its place among the
    // glyphs until they are cut into rows.
    case MD_TEXT_BR: {
      Glyph br;
      br.cells = 0;
      br.newline = true;
      g.push(br, {});
      break;
    }
    case MD_TEXT_SOFTBR:
      // A line break in the source becomes a blank, so a paragraph is wrapped to the width
      // available and not where its author broke it.
      addText(g, " ", attrs(), currentLink());
      break;
    case MD_TEXT_ENTITY:
      appendText(g, decodeEntity(text), attrs(), currentLink());
      break;
    default:
      addText(g, text, attrs(), currentLink());
      break;
  }
  return 0;
}

// Draws the gathered code: an optional label, then each source line wrapped under the bar. While a
// reply streams, colourCode also returns the block's kept rows; lines that did not change are
// copied from there, and the others are drawn and stored again.
void Drawer::drawCode() {
  gap();
  const bool continued = skipLabel_;
  const std::string bar = styled("▎ ", look(Bar));
  const std::size_t firstRow = rows_.size();
  auto first = [&] {
    if (rows_.size() == firstRow + 1) firstPrefix_ = lastPrefix_;
  };
  // A chunk that begins inside a code block continues one whose label an earlier chunk drew. The
  // flag is cleared right after, so later blocks in the chunk get their labels.
  if (!codeLang_.empty() && !skipLabel_) {
    Glyphs label;
    appendText(label, codeLang_, kMuted | kItalic);
    emit(label, 0, label.size(), bar);
    first();
  }
  skipLabel_ = false;
  std::string_view text = codeText_;
  // The final line break ends the last line and starts no further one: "a\nb\n" is drawn as two
  // lines, not three.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const syntax::Grammar* grammar = codeGrammar(text, continued);
  // Counted for uncoloured blocks too, so a block has the same index each time the open chunk is
  // drawn and finds its own kept parse.
  const std::size_t parse = codeBlocks_++;
  CodeBlockRows* kept = nullptr;
  const syntax::Token* tokens = colourCode(grammar, parse, text, kept);
  // The bar takes two cells. The floor keeps a usable width deep inside containers: with 3 cells
  // available, room is 4 and not 1.
  const int room = std::max(avail() - 2, 4);
  const int cut = cutAt(bar);
  // Kept rows were wrapped, cut and coloured for one width and palette. If one of these changed,
  // all rows are dropped; the parse depends on none of them and stays.
  if (kept && (kept->room != room || kept->cut != cut || kept->palette != paletteGeneration())) {
    kept->lines.clear();
    kept->room = room;
    kept->cut = cut;
    kept->palette = paletteGeneration();
  }
  const std::vector<std::string_view> lines = tui::splitLines(text);
  // Lines added by growth start without rows, which reuseCodeLine takes as nothing to reuse; lines
  // no longer there are dropped.
  if (kept) kept->lines.resize(lines.size());
  inCodeRows_ = kept != nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // There is one token per byte of text, so a line's offset also finds its tokens: in "ab\ncd"
    // the second line starts at 3 and uses tokens 3 and 4.
    const std::size_t lineStart = static_cast<std::size_t>(lines[i].data() - text.data());
    const std::size_t lineRow = rows_.size();
    // A line drawn before with the same text and colours, under the same prefixes, is drawn
    // as it was (the last line is always drawn: its glyphs are the tail's).
    if (kept && i + 1 < lines.size() && reuseCodeLine(kept->lines[i], lines[i], tokens + lineStart)) {
      first();
      continue;
    }
    rowPrefixes_.clear();
    Glyphs g;
    appendCode(g, lines[i], tokens ? tokens + lineStart : nullptr);
    const auto rows = wrapGlyphs(g, room, true);
    // An empty line wraps to no rows but still needs one, so that the bar runs on unbroken.
    if (rows.empty()) {
      emit(g, 0, 0, bar);
      first();
    }
    for (const auto& [from, to] : rows) {
      emit(g, from, to, bar);
      first();
    }
    // kept is set only together with tokens, so the offset needs no null check here. The line's
    // rows are those from lineRow to the end, so this must come before anything else is drawn.
    if (kept) keepCodeLine(kept->lines[i], lines[i], tokens + lineStart, lineRow);
    // An empty last line has no glyphs to draw on from and leaves no tail. g is moved away here,
    // so nothing after this may use it.
    if (i + 1 == lines.size() && !rows.empty()) {
      const std::size_t rowStart = rows.back().first;
      keepTail(MdTail::Kind::Code, std::move(g), rowStart, firstRow, room, bar);
      if (tail_) {
        tail_->grammar = tokens ? grammar : nullptr;
        tail_->parse = parse;
        tail_->lineStart = lineStart;
        tail_->lineRow = lineRow;
        tail_->verbatim = codeVerbatim_;
      }
    }
  }
  inCodeRows_ = false;
  endBlock();
}

// Copies the line's kept rows if they would come out the same. The text is compared before the
// tokens, which makes both token runs equally long; tokens must hold an entry for each byte of
// text.
bool Drawer::reuseCodeLine(const CodeBlockRows::Line& line, std::string_view text,
                           const syntax::Token* tokens) {
  if (line.rows.empty() || line.text != text || !std::equal(line.tokens.begin(), line.tokens.end(), tokens))
    return false;
  const std::size_t at = rows_.size();
  // The prefix is checked row by row because a block's first row may have another one than the
  // rest. On a mismatch the rows already copied are taken back, and the caller draws the line
  // anew.
  for (std::size_t k = 0; k < line.rows.size(); ++k) {
    if (prefix() != line.prefixes[k]) {
      rows_.resize(at);
      return false;
    }
    rows_.push_back(line.rows[k]);
  }
  return true;
}

// Stores rows and prefixes side by side; reuseCodeLine reads prefixes[k] for rows[k], so there
// must be a prefix for each row.
void Drawer::keepCodeLine(CodeBlockRows::Line& line, std::string_view text, const syntax::Token* tokens,
                          std::size_t fromRow) {
  line.text.assign(text);
  line.tokens.assign(tokens, tokens + text.size());
  line.rows.assign(rows_.begin() + static_cast<std::ptrdiff_t>(fromRow), rows_.end());
  line.prefixes = std::move(rowPrefixes_);
  rowPrefixes_.clear();
}

// The text of a continued block starts somewhere in its middle, so its first line says nothing
// about the language and no guess is made.
const syntax::Grammar* Drawer::codeGrammar(std::string_view text, bool continued) const {
  if (!syntax::syntaxEnabled()) return nullptr;
  if (!codeLang_.empty()) return syntax::findGrammar(codeLang_);
  // With no language named, only a first line that says which (a shebang) colours the block.
  return continued ? nullptr : syntax::guessGrammar(text);
}

// The tokens returned belong to oneShot_ or to the kept parse, so they hold only until the next
// block is coloured or that parse is updated. kept is left untouched unless the parse is a kept
// one.
const syntax::Token* Drawer::colourCode(const syntax::Grammar* grammar, std::size_t parse,
                                        std::string_view text, CodeBlockRows*& kept) {
  if (!grammar) return nullptr;
  // While the reply streams, each of the open chunk's blocks keeps its parse for the next
  // drawing; a finished drawing parses each block whole, once.
  if (!tail_ || parse >= kKeptParses) {
    oneShot_ = syntax::highlight(grammar, text);
    return oneShot_.data();
  }
  if (!tail_->parses) tail_->parses = std::make_shared<std::vector<std::unique_ptr<CodeBlockRows>>>();
  // Uncoloured blocks take an index without making a slot, so several slots may have to be added
  // at once. They are held by pointer, so growing the vector moves none of them.
  auto& parses = *tail_->parses;
  while (parses.size() <= parse) parses.push_back(std::make_unique<CodeBlockRows>());
  kept = parses[parse].get();
  kept->parse.update(grammar, text);
  return kept->parse.tokens().data();
}

// The table's own lines as written, when its columns cannot fit.
void Drawer::drawSource(std::string_view source) {
  for (std::string_view line : tui::splitLines(source)) {
    Glyphs g;
    appendText(g, line, 0);
    for (const auto& [from, to] : wrapGlyphs(g, avail(), true)) emit(g, from, to);
  }
}

// Draws the table as a box. Columns get their natural widths if these fit; otherwise the wide ones
// are capped, and if even the narrowest layout is too wide, the source lines are shown.
void Drawer::drawTable() {
  gap();
  Table t = std::move(table_);
  table_ = Table{};
  std::size_t cols = t.aligns.size();
  for (const auto& r : t.rows) cols = std::max(cols, r.size());
  if (cols == 0) return;
  // Short rows are filled up with empty cells, so the loops below can index every row by column.
  for (auto& r : t.rows) r.resize(cols);
  t.aligns.resize(cols, MD_ALIGN_DEFAULT);
  std::vector<int> natural(cols, 1);
  for (const auto& r : t.rows) {
    for (std::size_t c = 0; c < cols; ++c) natural[c] = std::max(natural[c], cellsOf(r[c], 0, r[c].size()));
  }
  // The frame costs a border and two blanks per column, plus the last border: three columns take
  // 10 cells, so 40 available leave 30 for text.
  const int budget = avail() - static_cast<int>(3 * cols + 1);
  constexpr int kNarrowest = 3;
  std::vector<int> widths = natural;
  if (std::accumulate(natural.begin(), natural.end(), 0) > budget) {
    int least = 0;
    // A column can shrink to three cells, or stays at its natural width if that is less: widths 2,
    // 20 and 30 need at least 2 + 3 + 3 = 8.
    for (const int n : natural) least += std::min(n, kNarrowest);
    if (least > budget) {
      if (t.low && source_) {
        const std::string_view src(source_, sourceSize_);
        std::size_t from = static_cast<std::size_t>(t.low - source_);
        std::size_t to = static_cast<std::size_t>(t.high - source_);
        // low lies inside the first cell's text, so the range is widened to that line's start, and
        // below to the end of the last line, which brings the outer pipes back in.
        const std::size_t nl = src.rfind('\n', from == 0 ? 0 : from - 1);
        from = nl == kNpos || from == 0 ? 0 : nl + 1;
        to = std::min(src.find('\n', to), src.size());
        drawSource(src.substr(from, to - from));
      }
      endBlock();
      return;
    }
    // The widest columns give way first: every column is held to one cap, the largest that fits.
    int lo = kNarrowest, hi = *std::max_element(natural.begin(), natural.end());
    // The width of all columns under a cap. With natural widths 5, 20 and 30 and a budget of 30,
    // cap 12 gives 5 + 12 + 12 = 29 and fits, while 13 gives 31 and does not.
    auto total = [&](int cap) {
      int sum = 0;
      for (const int n : natural) sum += std::min(n, std::max(cap, std::min(n, kNarrowest)));
      return sum;
    };
    while (lo < hi) {
      // Rounded up so that the search ends: with lo 11 and hi 12, rounding down would try 11 again
      // and leave lo where it was.
      const int mid = (lo + hi + 1) / 2;
      if (total(mid) <= budget)
        lo = mid;
      else
        hi = mid - 1;
    }
    int spare = budget - total(lo);
    for (std::size_t c = 0; c < cols; ++c) {
      widths[c] = std::min(natural[c], std::max(lo, std::min(natural[c], kNarrowest)));
      // The cells left over are fewer than the capped columns, or a larger cap would have fitted.
      // One each from the left uses them up: in the example above the widths become 5, 13 and 12.
      if (spare > 0 && widths[c] < natural[c]) {
        ++widths[c];
        --spare;
      }
    }
  }
  const std::uint16_t border = look(Rule);
  auto line = [&](std::string_view left, std::string_view mid, std::string_view right) {
    std::string s(left);
    for (std::size_t c = 0; c < cols; ++c) {
      if (c > 0) s += mid;
      // The two extra cells are the blanks on both sides of the cell's text; rules and text rows
      // must agree on them for the borders to line up.
      for (int i = 0; i < widths[c] + 2; ++i) s += "─";
    }
    s += right;
    Glyphs g;
    appendText(g, s, border);
    emit(g, 0, g.size());
  };
  line("┌", "┬", "┐");
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> wrapped(cols);
    // Starts at 1 so that a row whose cells are all empty is still drawn.
    std::size_t height = 1;
    for (std::size_t c = 0; c < cols; ++c) {
      wrapped[c] = wrapGlyphs(t.rows[r][c], widths[c], false);
      height = std::max(height, wrapped[c].size());
    }
    for (std::size_t k = 0; k < height; ++k) {
      Glyphs g;
      appendText(g, "│", border);
      for (std::size_t c = 0; c < cols; ++c) {
        const Glyphs& cell = t.rows[r][c];
        std::size_t from = 0, to = 0;
        // A cell with fewer lines than the row is high keeps the empty range 0 to 0 and is filled
        // with blanks.
        if (k < wrapped[c].size()) std::tie(from, to) = wrapped[c][k];
        const int room = widths[c] - cellsOf(cell, from, to);
        int before = 0;
        if (t.aligns[c] == MD_ALIGN_RIGHT) before = room;
        // An odd rest goes to the right: with 5 cells free, 2 go before the text and 3 after it,
        // besides the blank on each side.
        if (t.aligns[c] == MD_ALIGN_CENTER) before = room / 2;
        appendText(g, std::string(static_cast<std::size_t>(before + 1), ' '), 0);
        g.append(cell, from, to);
        appendText(g, std::string(static_cast<std::size_t>(room - before + 1), ' '), 0);
        appendText(g, "│", border);
      }
      emit(g, 0, g.size());
    }
    // The rule under the head is drawn only when body rows follow; otherwise it would sit directly
    // on the bottom border.
    if (r + 1 == t.headRows && r + 1 < t.rows.size()) line("├", "┼", "┤");
  }
  line("└", "┴", "┘");
  endBlock();
}

namespace {

// Turns a Drawer method into the plain function md4c calls, with the drawer passed as `user`. The
// argument types are named at each use because a pack that isn't last can't be deduced.
template <auto Method, typename... Args>
int forward(Args... args, void* user) {
  return (static_cast<Drawer*>(user)->*Method)(args...);
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  return static_cast<Drawer*>(user)->text(type, std::string_view(text, size));
}

// The text md4c reads: what the reply may show as text (no escape sequence, no control but
// line breaks), tabs as blanks.
std::string parseable(std::string_view chunk) { return expandTabs(tui::stripEscapes(sanitizeBody(chunk))); }

// While the reply is still open, its last lines may be a table's header whose delimiter row
// has not come yet: those are held back rather than drawn as a paragraph that then turns into
// a table.
std::string_view withoutPendingHeader(std::string_view chunk) {
  // Below, p is the last line, perhaps unfinished, and q and r are the two before it. "text\n| a"
  // holds back "| a"; "| a |\n|--" holds back both lines; "| a |\n|---|\n| 1" holds back nothing,
  // as the delimiter row is complete and the table certain.
  auto pipeRow = [](std::string_view l) {
    const std::size_t i = l.find_first_not_of(' ');
    return i != kNpos && l[i] == '|';
  };
  auto hasPipe = [](std::string_view l) { return l.find('|') != kNpos; };
  auto delimiterSoFar = [](std::string_view l) {
    return !blankLine(l) && l.find_first_not_of(" |:-\r") == kNpos;
  };
  // The line before the one starting at `start`: its start (npos when none) and text.
  auto lineBefore = [&](std::size_t start) -> std::pair<std::size_t, std::string_view> {
    // Passing on npos lets the calls be chained when there are fewer than three lines.
    if (start == 0 || start == kNpos) return {kNpos, {}};
    const std::size_t end = start - 1;
    // With end at 0, end - 1 would wrap around and rfind would search the whole chunk.
    const std::size_t prev = end == 0 ? kNpos : chunk.rfind('\n', end - 1);
    const std::size_t from = prev == kNpos ? 0 : prev + 1;
    return {from, chunk.substr(from, end - from)};
  };
  const std::size_t nl = chunk.rfind('\n');
  const std::size_t pStart = nl == kNpos ? 0 : nl + 1;
  const std::string_view p = chunk.substr(pStart);
  const auto [qStart, q] = lineBefore(pStart);
  const auto [rStart, r] = lineBefore(qStart);
  // A line with a pipe above q means q is probably a row of a table already under way, so q is not
  // taken for a header.
  const bool qHeader = qStart != kNpos && pipeRow(q) && (rStart == kNpos || !hasPipe(r));
  if (!p.empty()) {
    if (pipeRow(p) && (qStart == kNpos || !hasPipe(q))) return chunk.substr(0, pStart);
    if (qHeader && delimiterSoFar(p)) return chunk.substr(0, qStart);
  } else if (qHeader) {
    return chunk.substr(0, qStart);
  }
  return chunk;
}

}  // namespace

}  // namespace md

// Draws one chunk on its own: header lines that may still change are held back, the text is
// cleaned, and md4c's callbacks drive a Drawer that appends to `rows`.
void drawChunk(std::vector<std::string>& rows, std::string_view chunk, const OpenFence& fence, int cells,
               bool closed, MdTail* tail) {
  if (!closed) {
    const std::string_view whole = chunk;
    chunk = md::withoutPendingHeader(chunk);
    // Lines held back are not drawn: text appended to them cannot be drawn on from the rows.
    if (chunk.size() != whole.size() && tail) {
      tail->kind = MdTail::Kind::None;
      tail = nullptr;
    }
  }
  std::string source;
  // Parsing the opening line again makes md4c read the rest as code; the drawer is told so that it
  // doesn't repeat the label.
  if (fence.mark != 0) source = fence.opener + "\n";
  source += md::parseable(chunk);
  md::Drawer drawer(rows, cells, fence.mark != 0);
  // The drawer compares md4c's text pointers with this buffer, so `source` must not change from
  // here until the drawing is finished.
  drawer.setSource(source);
  drawer.setTail(tail);
  MD_PARSER parser{};
  // With raw HTML turned off, tags in a reply arrive as ordinary text and are shown as written.
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS |
                 MD_FLAG_NOHTML;
  parser.enter_block = md::forward<&md::Drawer::enterBlock, MD_BLOCKTYPE, void*>;
  parser.leave_block = md::forward<&md::Drawer::leaveBlock, MD_BLOCKTYPE, void*>;
  parser.enter_span = md::forward<&md::Drawer::enterSpan, MD_SPANTYPE, void*>;
  parser.leave_span = md::forward<&md::Drawer::leaveSpan, MD_SPANTYPE, void*>;
  parser.text = md::onText;
  md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &drawer);
  drawer.finish();
}

}  // namespace ui
