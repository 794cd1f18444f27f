#pragma once
// One drawing pass over a chunk's parse: md4c calls in, rows come out. The blocks it draws are
// in markdown_blocks.cpp; the glyphs and rows it draws them with in markdown_inline.cpp.
#include <md4c.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/renderer.h"
#include "tui/text.h"
#include "ui/syntax/grammars.h"
#include "ui/syntax/highlight.h"
#include "ui/transcript/markdown.h"
#include "ui/transcript/markdown_glyphs.h"

namespace ui::md {

class Drawer {
 public:
  Drawer(std::vector<std::string>& rows, int cells, bool continuesFence)
      : rows_(rows), cells_(std::max(cells, 4)), skipLabel_(continuesFence) {}

  int enterBlock(MD_BLOCKTYPE type, void* detail);
  void enterBlockDrawn(MD_BLOCKTYPE type, void* detail);
  int leaveBlock(MD_BLOCKTYPE type, void* detail);
  int enterSpan(MD_SPANTYPE type, void* detail);
  int leaveSpan(MD_SPANTYPE type, void* detail);
  int text(MD_TEXTTYPE type, std::string_view text);
  // Ends the drawing; `tail`, when given, says how it ended if that is a block text can be
  // appended to.
  void finish() {
    flushInline();
    if (!tail_) return;
    // The block must be what the source ends in: its text reaching the source's end (a
    // paragraph's trailing blanks are not text, nor are the marks of a span it ends by closing:
    // marks that closed nothing would have come as text), and no row drawn after it.
    std::size_t end = sourceSize_;
    if (tail_->kind == MdTail::Kind::Prose) {
      while (end > 0 && source_[end - 1] == ' ') --end;
      auto closer = [](char c) { return c == '`' || c == '*' || c == '_' || c == '~'; };
      while (end > 0 && tailEnd_ && tailEnd_ < source_ + end && closer(source_[end - 1])) --end;
    }
    if (tailRows_ != rows_.size() || tailEnd_ != source_ + end) dropTail();
    tail_->sgr = std::move(sgr_);
    tail_->links = std::move(hrefs_);
  }

 private:
  struct Container {
    MD_BLOCKTYPE type;
    std::string first, rest;  // styled prefixes of the first row and of every other row
    int cells = 0;
    bool usedFirst = false;
    bool tight = false;
    unsigned next = 1;  // the next item's number (ordered lists)
    bool ordered = false;
  };
  struct Table {
    std::vector<std::vector<Glyphs>> rows;
    std::vector<MD_ALIGN> aligns;
    std::size_t headRows = 0;
    const char* low = nullptr;
    const char* high = nullptr;
  };

  std::uint16_t attrs() const {
    const Look base = look_ == Plain && quotes_ > 0 ? Quote : look_;
    auto a = static_cast<std::uint16_t>(base << 8);
    if (strong_ > 0 || header_) a |= kBold;
    if (em_ > 0) a |= kItalic;
    if (del_ > 0) a |= kStrike;
    if (code_ > 0) a |= kCode;
    if (link_ > 0) a |= kLink;
    if (image_ > 0) a |= kMuted | kItalic;
    return a;
  }
  Glyphs& target() { return inCell_ ? table_.rows.back().back() : inline_; }
  std::uint16_t currentLink() const { return openLinks_.empty() ? 0 : openLinks_.back(); }
  // The hyperlink to `href`, when the terminal may be sent one to it (0: drawn as text only).
  std::uint16_t linkIndex(std::string_view href) {
    if (!tui::linkAllowed(href)) return 0;
    const auto it = std::find(hrefs_.begin(), hrefs_.end(), href);
    if (it != hrefs_.end()) return static_cast<std::uint16_t>(it - hrefs_.begin() + 1);
    if (hrefs_.size() >= 0xffff) return 0;
    hrefs_.emplace_back(href);
    return static_cast<std::uint16_t>(hrefs_.size());
  }
  const std::string& sgr(std::uint16_t a) { return sgrOf(sgr_, a); }
  int prefixCells() const {
    int n = 0;
    for (const Container& c : containers_) n += c.cells;
    return n;
  }
  int avail() const { return std::max(cells_ - prefixCells(), 4); }
  // Whether the fence whose info string starts at `info` begins its line: then no indentation
  // is taken off the lines of its block.
  bool fenceStartsLine(const char* info, char mark) const {
    if (!info || !source_ || info < source_ || info > source_ + sourceSize_ || mark == 0) return false;
    const char* p = info;
    while (p > source_ && p[-1] != '\n') --p;
    return *p == mark;
  }
  bool tightContext() const {
    return !containers_.empty() && containers_.back().type == MD_BLOCK_LI && containers_.back().tight;
  }
  // Where rows under the prefixes and `lead` are cut (0: not cut).
  int cutAt(std::string_view lead) const {
    return prefixCells() + tui::width(lead) > cells_ - 4 ? cells_ : 0;
  }
  // The prefix of the next row.
  std::string prefix() {
    std::string row;
    for (Container& c : containers_) {
      row += c.usedFirst ? c.rest : c.first;
      c.usedFirst = true;
    }
    lastPrefix_ = row;
    return row;
  }
  void emit(const Glyphs& g, std::size_t from, std::size_t to, std::string_view lead = {}) {
    std::string row = prefix();
    if (inCodeRows_) rowPrefixes_.push_back(row);
    row += lead;
    rows_.push_back(drawRow(std::move(row), g, from, to, sgr_, hrefs_, cutAt(lead)));
  }
  // Keeps how the rows drawn so far end: the block whose first row is rows_[firstRow], the
  // last of whose rows are `g` from `rowStart` wrapped to `cells`.
  void keepTail(MdTail::Kind kind, Glyphs g, std::size_t rowStart, std::size_t firstRow, int cells,
                std::string_view lead) {
    if (!tail_) return;
    tail_->kind = kind;
    tail_->lineFits = false;
    tail_->lineBroken = false;
    tail_->glyphs = std::move(g);
    tail_->rowStart = rowStart;
    tail_->row = rows_.size() - 1;
    tail_->firstRow = firstRow;
    tail_->first = firstPrefix_;
    tail_->rest.clear();
    for (const Container& c : containers_) tail_->rest += c.rest;
    tail_->lead.assign(lead);
    tail_->cells = cells;
    tail_->cut = cutAt(lead);
    tail_->attrs = static_cast<std::uint16_t>((quotes_ > 0 ? Quote : Plain) << 8);
    tailRows_ = rows_.size();
    tailEnd_ = textEnd_;
  }
  void dropTail() {
    if (tail_) tail_->kind = MdTail::Kind::None;
  }
  void gap() {
    if (pendingGap_ && !rows_.empty()) {
      std::string row;
      for (const Container& c : containers_) row += c.rest;
      rows_.push_back(std::move(row));
    }
    pendingGap_ = false;
  }
  void endBlock() { pendingGap_ = !tightContext(); }
  void flushInline() {
    if (inline_.empty()) return;
    gap();
    const std::size_t firstRow = rows_.size();
    const auto rows = wrapGlyphs(inline_, avail(), false);
    const std::size_t same = sameGlyphs();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      // A row whose wrapping looked only at glyphs drawn before as they are now (the next
      // row ending before the first that changed) is the row drawn then, under the same prefix.
      if (k + 1 < rows.size() && rows[k + 1].second < same && before_.firstRow + k < tail_->drawn.size()) {
        std::string row = prefix();
        if (row == (k == 0 ? before_.first : before_.rest) && before_.cut == cutAt({})) {
          rows_.push_back(tail_->drawn[before_.firstRow + k]);
        } else {
          rows_.push_back(
              drawRow(std::move(row), inline_, rows[k].first, rows[k].second, sgr_, hrefs_, cutAt({})));
        }
      } else {
        emit(inline_, rows[k].first, rows[k].second);
      }
      if (rows_.size() == firstRow + 1) firstPrefix_ = lastPrefix_;
    }
    // A paragraph's words (not a heading's: its closing hashes and blanks are dropped).
    if (look_ == Plain && !rows.empty() && !inline_.back().newline) {
      const std::size_t rowStart = rows.back().first;
      keepTail(MdTail::Kind::Prose, std::move(inline_), rowStart, firstRow, avail(), {});
    }
    inline_.clear();
    endBlock();
  }
  std::string styled(std::string_view text, std::uint16_t a) {
    const std::string& s = sgr(a);
    return s.empty() ? std::string(text) : s + std::string(text) + std::string(kReset);
  }
  void drawCode();
  // The grammar a code block is coloured in (null: none), and its tokens (a token per byte of
  // `text`; null: not coloured) from its parse, the `parse`th of the drawing.
  const syntax::Grammar* codeGrammar(std::string_view text, bool continued) const;
  // `kept`: where the block's parse and rows are kept for the next drawing (null: not kept).
  const syntax::Token* colourCode(const syntax::Grammar* grammar, std::size_t parse, std::string_view text,
                                  CodeBlockRows*& kept);
  bool reuseCodeLine(const CodeBlockRows::Line& line, std::string_view text, const syntax::Token* tokens);
  void keepCodeLine(CodeBlockRows::Line& line, std::string_view text, const syntax::Token* tokens,
                    std::size_t fromRow);
  // Parses kept for the next drawing of a streaming reply, at most.
  static constexpr std::size_t kKeptParses = 8;
  void drawTable();
  void drawSource(std::string_view source);

  std::vector<std::string>& rows_;
  int cells_;
  bool skipLabel_;
  std::vector<Container> containers_;
  SgrCache sgr_;
  MdTail* tail_ = nullptr;
  std::string lastPrefix_, firstPrefix_;
  std::size_t tailRows_ = 0;       // rows drawn when the tail was kept
  const char* tailEnd_ = nullptr;  // where the source's text ended then
  const char* textEnd_ = nullptr;  // where the latest text from the source ends
  Glyphs inline_;
  Look look_ = Plain;
  int em_ = 0, strong_ = 0, del_ = 0, code_ = 0, link_ = 0, image_ = 0;
  bool header_ = false;
  int quotes_ = 0;
  std::vector<std::pair<std::string, std::size_t>> links_;  // target, where its text starts
  std::vector<std::string> hrefs_;                          // the targets glyphs link to
  std::vector<std::uint16_t> openLinks_;                    // the links the text is inside of
  bool pendingGap_ = false;
  bool inCode_ = false;
  std::string codeText_;
  std::string codeLang_;
  bool codeVerbatim_ = false;  // the code block's lines are the source's as written
  std::size_t codeBlocks_ = 0;
  bool inCodeRows_ = false;               // the rows drawn are a kept code block's
  std::vector<std::string> rowPrefixes_;  // the prefixes of the rows drawn for the line kept next
  std::vector<syntax::Token> oneShot_;
  bool inTable_ = false, inCell_ = false, inHead_ = false;
  Table table_;
  const char* source_ = nullptr;
  std::size_t sourceSize_ = 0;
  struct Before {
    Glyphs glyphs;
    std::vector<std::string> links;
    std::size_t firstRow = 0;
    int cells = 0, cut = 0;
    std::string first, rest;
  } before_;  // the paragraph the rows drawn before ended in (no glyphs: none)

  // How many leading glyphs of the paragraph drawn now are those of before_, drawn the same.
  std::size_t sameGlyphs() const {
    if (!tail_ || before_.glyphs.empty() || before_.cells != avail()) return 0;
    const std::vector<Glyph>& a = inline_.glyphs();
    const std::vector<Glyph>& b = before_.glyphs.glyphs();
    // Equal records lie at equal places, so their bytes agree where the two texts do.
    std::size_t same =
        leadingSame(a.data(), b.data(), std::min(a.size(), b.size()) * sizeof(Glyph)) / sizeof(Glyph);
    if (same == 0) return 0;
    const std::size_t end = a[same - 1].at + a[same - 1].size;
    const std::size_t differ = leadingSame(inline_.bytes().data(), before_.glyphs.bytes().data(), end);
    if (differ < end) {
      same = static_cast<std::size_t>(
          std::partition_point(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(same),
                               [&](const Glyph& g) { return g.at + g.size <= differ; }) -
          a.begin());
    }
    // A glyph's link is the same only with the same target.
    std::size_t firstMoved = 1;
    while (firstMoved <= hrefs_.size() && firstMoved <= before_.links.size() &&
           hrefs_[firstMoved - 1] == before_.links[firstMoved - 1])
      ++firstMoved;
    if (firstMoved > hrefs_.size()) return same;
    for (std::size_t i = 0; i < same; ++i) {
      if (a[i].link >= firstMoved) return i;
    }
    return same;
  }
  // Bytes at the start of x and y, n long each, that are equal.
  static std::size_t leadingSame(const void* x, const void* y, std::size_t n) {
    const auto* p = static_cast<const char*>(x);
    const auto* q = static_cast<const char*>(y);
    constexpr std::size_t kBlock = 256;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(p + i, q + i, kBlock) == 0) i += kBlock;
    while (i < n && p[i] == q[i]) ++i;
    return i;
  }

  // Text for the paragraph drawn now. Where it repeats glyphs of the paragraph drawn before at
  // the same place, in the same look, those glyphs are taken instead of measuring the text again:
  // the same bytes from a glyph's start to a glyph's end make the same glyphs.
  void addText(Glyphs& g, std::string_view text, std::uint16_t a, std::uint16_t link) {
    if (&g != &inline_ || !reuse(text, a, link)) appendText(g, text, a, link);
  }
  bool reuse(std::string_view text, std::uint16_t a, std::uint16_t link) {
    const Glyphs& b = before_.glyphs;
    const std::size_t k = inline_.size();
    if (!tail_ || text.empty() || k >= b.size()) return false;
    const std::size_t from = b[k].at;
    const std::size_t end = from + text.size();
    if (end > b.bytes().size() || b.bytes().compare(from, text.size(), text) != 0) return false;
    std::size_t j = k;
    for (; j < b.size() && b[j].at < end; ++j) {
      if (b[j].attrs != a || b[j].link != link || b[j].newline) return false;
    }
    if (b[j - 1].at + b[j - 1].size != end) return false;
    inline_.appendRun(&b.glyphs()[k], j - k, text);
    return true;
  }

 public:
  void setSource(std::string_view s) {
    source_ = s.data();
    sourceSize_ = s.size();
    // A glyph and a byte per source byte, mostly: a paragraph's glyphs are then gathered without
    // moving them.
    const std::size_t n = std::min<std::size_t>(s.size(), 4096);
    inline_.reserve(n, n);
  }
  void setTail(MdTail* tail) {
    tail_ = tail;
    // A paragraph the rows drawn before end in, with those rows: the rows of a paragraph
    // drawn now that start with the same glyphs are taken from there.
    if (tail_ && tail_->kind == MdTail::Kind::Prose && tail_->drawn.size() == tail_->row + 1) {
      before_.glyphs = std::move(tail_->glyphs);
      before_.links = std::move(tail_->links);
      before_.firstRow = tail_->firstRow;
      before_.cells = tail_->cells;
      before_.cut = tail_->cut;
      before_.first = tail_->first;
      before_.rest = tail_->rest;
    }
    dropTail();
  }
};

}  // namespace ui::md
