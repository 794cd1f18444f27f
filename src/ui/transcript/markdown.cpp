// Markdown replies drawn from md4c's callbacks: inline text becomes styled glyphs, blocks
// become rows under the prefixes of the quotes and list items they sit in.
#include "ui/transcript/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>

#include "tui/renderer.h"
#include "tui/text.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

constexpr std::size_t kNpos = std::string_view::npos;
constexpr std::string_view kReset = "\x1b[0m";

// Glyph attributes: flags, and in the high byte the block's look.
constexpr std::uint16_t kBold = 1;
constexpr std::uint16_t kItalic = 2;
constexpr std::uint16_t kStrike = 4;
constexpr std::uint16_t kCode = 8;
constexpr std::uint16_t kLink = 16;
constexpr std::uint16_t kMuted = 32;
constexpr std::uint16_t kMarker = 64;
constexpr std::uint16_t kDone = 128;
enum Look : std::uint16_t {
  Plain = 0,
  H1 = 1,
  H2 = 2,
  H3 = 3,
  H4 = 4,
  Quote = 5,
  Rule = 6,
  Bar = 7,
  QuoteBar = 8
};
constexpr std::uint16_t look(Look l) { return static_cast<std::uint16_t>(l << 8); }

using Glyph = MdGlyph;
using Glyphs = std::vector<Glyph>;
using SgrCache = std::vector<std::pair<std::uint16_t, std::string>>;

bool blankLine(std::string_view line) { return line.find_first_not_of(" \t\r") == kNpos; }

// Code points never drawn, wherever they come from (a numeric entity can name any of them):
// controls, and the bidi controls that would reorder the row around them.
bool hidden(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

void appendText(Glyphs& out, std::string_view text, std::uint16_t attrs, std::uint16_t link = 0) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      if (c < 0x20 || c == 0x7f) continue;
      // Built in place: a glyph moved in would copy its text once more.
      Glyph& g = out.emplace_back();
      g.text.push_back(static_cast<char>(c));
      g.attrs = attrs;
      g.space = c == ' ';
      g.link = link;
      continue;
    }
    const std::size_t end = std::max(tui::graphemeEnd(text, pos), pos + 1);
    const std::string_view cluster = text.substr(pos, end - pos);
    std::size_t at = 0;
    const char32_t first = tui::decodeRune(cluster, at);
    pos = end;
    if (hidden(first)) continue;
    Glyph& g = out.emplace_back();
    g.text.assign(cluster);
    g.cells = static_cast<std::uint8_t>(std::clamp(tui::clusterCells(cluster), 0, 2));
    g.attrs = attrs;
    g.link = link;
  }
}

int cellsOf(const Glyphs& g, std::size_t from, std::size_t to) {
  int n = 0;
  for (std::size_t i = from; i < to; ++i) n += g[i].cells;
  return n;
}

std::string plainText(const Glyphs& g, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += g[i].text;
  return s;
}

// Rows of glyphs at most `cells` wide, as [begin, end) ranges. Prose breaks at blanks and drops
// them at the break; code keeps every blank and breaks after one where it can, inside a word
// only when a word alone is too wide. `from` is where a row of an earlier wrapping started:
// wrapping goes on from there as the wrapping from the start would.
std::vector<std::pair<std::size_t, std::size_t>> wrapGlyphs(const Glyphs& g, int cells, bool code,
                                                            std::size_t from = 0) {
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  cells = std::max(cells, 1);
  std::size_t i = from;
  bool lineStart = from == 0 || g[from - 1].newline;
  while (i < g.size() || (lineStart && i == g.size() && (from > 0 || !rows.empty()) && g.back().newline)) {
    if (!code && !lineStart) {
      while (i < g.size() && g[i].space) ++i;
    }
    const std::size_t start = i;
    std::size_t brk = kNpos;
    int width = 0;
    std::size_t j = i;
    while (j < g.size() && !g[j].newline && width + g[j].cells <= cells) {
      if (g[j].space) brk = j;
      width += g[j].cells;
      ++j;
    }
    if (j >= g.size() || g[j].newline) {
      std::size_t end = j;
      if (!code) {
        while (end > start && g[end - 1].space) --end;
      }
      rows.emplace_back(start, end);
      if (j >= g.size()) break;
      i = j + 1;
      lineStart = true;
      if (i == g.size()) break;
      continue;
    }
    std::size_t end = j;
    std::size_t next = j;
    if (!g[j].space && brk != kNpos && brk > start) {
      end = code ? brk + 1 : brk;
      next = brk + 1;
    } else if (j == start) {
      end = next = start + 1;  // one glyph wider than the row
    }
    if (!code) {
      while (end > start && g[end - 1].space) --end;
    }
    rows.emplace_back(start, end);
    i = next;
    lineStart = false;
  }
  return rows;
}

std::optional<std::string> namedEntity(std::string_view name) {
  static const std::map<std::string_view, std::string_view> kNames = {
      {"amp", "&"},       {"lt", "<"},     {"gt", ">"},    {"quot", "\""}, {"apos", "'"},
      {"nbsp", "\u00a0"}, {"copy", "©"},   {"reg", "®"},   {"trade", "™"}, {"mdash", "—"},
      {"ndash", "–"},     {"hellip", "…"}, {"rarr", "→"},  {"larr", "←"},  {"times", "×"},
      {"middot", "·"},    {"laquo", "«"},  {"raquo", "»"}, {"deg", "°"},   {"plusmn", "±"},
      {"check", "✓"},     {"bull", "•"},   {"euro", "€"},  {"para", "¶"},  {"sect", "§"},
  };
  const auto it = kNames.find(name);
  if (it == kNames.end()) return std::nullopt;
  return std::string(it->second);
}

// "&name;", "&#123;" or "&#x1F;" as the character it names; an unknown name stays as written.
std::string decodeEntity(std::string_view entity) {
  if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';') return std::string(entity);
  const std::string_view body = entity.substr(1, entity.size() - 2);
  if (body.front() != '#') return namedEntity(body).value_or(std::string(entity));
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = body.substr(hex ? 2 : 1);
  std::uint32_t cp = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size() || cp == 0 || cp > 0x10ffff ||
      (cp >= 0xd800 && cp <= 0xdfff))
    cp = 0xfffd;
  std::string out;
  tui::appendUtf8(out, static_cast<char32_t>(cp));
  return out;
}

// A link target fit for showing: printable ASCII only (anything else percent-encoded), so
// neither a control nor a reordering character comes through it.
std::string cleanUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7f) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

tui::Style styleOf(std::uint16_t attrs);

const std::string& sgrOf(SgrCache& cache, std::uint16_t a) {
  for (const auto& [attrs, sgr] : cache) {
    if (attrs == a) return sgr;
  }
  return cache.emplace_back(a, a == 0 ? std::string() : styleOf(a).sgr()).second;
}

// A row: `row` (its prefix) and then g[from, to) in their looks and hyperlinks (targets in
// `links`), cut to `cut` cells when set.
std::string drawRow(std::string row, const Glyphs& g, std::size_t from, std::size_t to, SgrCache& sgr,
                    const std::vector<std::string>& links, int cut) {
  std::uint16_t open = 0;
  std::uint16_t linked = 0;
  bool styled = false;
  row.reserve(row.size() + 2 * (to - from) + 16);
  for (std::size_t i = from; i < to; ++i) {
    if (g[i].link != linked) {
      linked = g[i].link;
      row += tui::hyperlink(linked == 0 ? std::string_view() : std::string_view(links[linked - 1u]));
    }
    if (i == from || g[i].attrs != open) {
      if (styled) row += kReset;
      const std::string& s = sgrOf(sgr, g[i].attrs);
      row += s;
      styled = !s.empty();
      open = g[i].attrs;
    }
    if (g[i].text.size() == 1) {
      row.push_back(g[i].text.front());
    } else {
      row += g[i].text;
    }
  }
  if (styled) row += kReset;
  if (linked != 0) row += tui::hyperlink({});
  return cut > 0 ? truncate(row, cut) : row;
}

tui::Style styleOf(std::uint16_t attrs) {
  tui::Style s;
  switch (static_cast<Look>(attrs >> 8)) {
    case H1:
      s = styleMdHeading1;
      break;
    case H2:
      s = styleMdHeading2;
      break;
    case H3:
      s = styleMdHeading3;
      break;
    case H4:
      s = styleMdHeading;
      break;
    case Quote:
      s = styleMdQuote;
      break;
    case Rule:
      s = styleMdRule;
      break;
    case Bar:
      s = styleMdCodeBar;
      break;
    case QuoteBar:
      s = styleMdQuoteBar;
      break;
    case Plain:
      break;
  }
  auto fg = [&](const tui::Style& from) {
    if (from.fg()) s = s.foreground(*from.fg());
  };
  if (attrs & kCode) fg(styleMdCode);
  if (attrs & kLink) {
    fg(styleMdLink);
    s = s.underline();
  }
  if (attrs & kMarker) fg(styleMdMarker);
  if (attrs & kDone) fg(styleMdTaskDone);
  if (attrs & kMuted) s = s.foreground(colorTextMuted);
  if (attrs & kBold) s = s.bold();
  if (attrs & kItalic) s = s.italic();
  if (attrs & kStrike) s = s.strikethrough();
  return s;
}

// One drawing pass over a parse: md4c calls in, rows come out.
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
    // paragraph's trailing blanks are not text), and no row drawn after it.
    std::size_t end = sourceSize_;
    if (tail_->kind == MdTail::Kind::Prose) {
      while (end > 0 && source_[end - 1] == ' ') --end;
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
    const std::size_t n = std::min(inline_.size(), before_.glyphs.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Glyph& a = inline_[i];
      const Glyph& b = before_.glyphs[i];
      if (a.text != b.text || a.cells != b.cells || a.attrs != b.attrs || a.space != b.space ||
          a.newline != b.newline || a.link != b.link)
        return i;
      if (a.link != 0 && (a.link > before_.links.size() || hrefs_[a.link - 1u] != before_.links[a.link - 1u]))
        return i;
    }
    return n;
  }

 public:
  void setSource(std::string_view s) {
    source_ = s.data();
    sourceSize_ = s.size();
    // A glyph per byte at most: a paragraph's glyphs are then gathered without moving them.
    inline_.reserve(std::min<std::size_t>(s.size(), 4096));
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

int Drawer::enterBlock(MD_BLOCKTYPE type, void* detail) {
  enterBlockDrawn(type, detail);
  // A block after the kept one: the drawing no longer ends in it.
  if (type != MD_BLOCK_DOC) dropTail();
  return 0;
}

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
        mark = std::to_string(list.next++) + ". ";
      } else {
        int depth = 0;
        for (const Container& c : containers_) depth += c.type == MD_BLOCK_UL ? 1 : 0;
        static constexpr std::string_view kBullets[] = {"• ", "◦ ", "▪ "};
        mark = kBullets[(depth - 1) % 3];
      }
      if (d->is_task) {
        const bool done = d->task_mark == 'x' || d->task_mark == 'X';
        const std::string box = done ? "☑ " : "☐ ";
        mark = list.ordered ? mark + box : box;
        if (done) markAttrs = kDone;
      }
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
      look_ = static_cast<Look>(std::min(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level, 4u));
      break;
    case MD_BLOCK_CODE: {
      flushInline();
      inCode_ = true;
      codeText_.clear();
      const auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
      codeLang_.assign(d->lang.text ? std::string_view(d->lang.text, d->lang.size) : std::string_view());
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
      if (!containers_.back().usedFirst) emit({}, 0, 0);
      containers_.pop_back();
      if (!tightContext() && !containers_.empty() && !containers_.back().tight) pendingGap_ = true;
      break;
    case MD_BLOCK_HR: {
      gap();
      Glyphs line;
      appendText(line, "─", look(Rule));
      Glyphs rule(static_cast<std::size_t>(avail()), line.front());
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
      links_.emplace_back(std::string(d->href.text, d->href.size), target().size());
      ++link_;
      openLinks_.push_back(linkIndex(links_.back().first));
      break;
    }
    case MD_SPAN_IMG: {
      const auto* d = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
      ++image_;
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
      auto [href, from] = std::move(links_.back());
      links_.pop_back();
      Glyphs& g = target();
      const std::string shown = plainText(g, std::min(from, g.size()), g.size());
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

int Drawer::text(MD_TEXTTYPE type, std::string_view text) {
  const bool inSource =
      !text.empty() && source_ && text.data() >= source_ && text.data() < source_ + sourceSize_;
  if (inSource) textEnd_ = text.data() + text.size();
  if (inTable_ && inSource) {
    if (!table_.low || text.data() < table_.low) table_.low = text.data();
    if (!table_.high || text.data() + text.size() > table_.high) table_.high = text.data() + text.size();
  }
  if (inCode_) {
    codeText_.append(text);
    return 0;
  }
  Glyphs& g = target();
  switch (type) {
    case MD_TEXT_NULLCHAR:
      appendText(g, "\uFFFD", attrs(), currentLink());
      break;
    case MD_TEXT_BR: {
      Glyph br;
      br.text.clear();
      br.cells = 0;
      br.newline = true;
      g.push_back(std::move(br));
      break;
    }
    case MD_TEXT_SOFTBR:
      appendText(g, " ", attrs(), currentLink());
      break;
    case MD_TEXT_ENTITY:
      appendText(g, decodeEntity(text), attrs(), currentLink());
      break;
    default:
      appendText(g, text, attrs(), currentLink());
      break;
  }
  return 0;
}

void Drawer::drawCode() {
  gap();
  const std::string bar = styled("▎ ", look(Bar));
  const std::size_t firstRow = rows_.size();
  auto first = [&] {
    if (rows_.size() == firstRow + 1) firstPrefix_ = lastPrefix_;
  };
  if (!codeLang_.empty() && !skipLabel_) {
    Glyphs label;
    appendText(label, codeLang_, kMuted | kItalic);
    emit(label, 0, label.size(), bar);
    first();
  }
  skipLabel_ = false;
  std::string_view text = codeText_;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const int room = std::max(avail() - 2, 4);
  const std::vector<std::string_view> lines = tui::splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Glyphs g;
    appendText(g, lines[i], kCode);
    const auto rows = wrapGlyphs(g, room, true);
    if (rows.empty()) {
      emit(g, 0, 0, bar);
      first();
    }
    for (const auto& [from, to] : rows) {
      emit(g, from, to, bar);
      first();
    }
    if (i + 1 == lines.size() && !rows.empty()) {
      const std::size_t rowStart = rows.back().first;
      keepTail(MdTail::Kind::Code, std::move(g), rowStart, firstRow, room, bar);
    }
  }
  endBlock();
}

// The table's own lines as written, when its columns cannot fit.
void Drawer::drawSource(std::string_view source) {
  for (std::string_view line : tui::splitLines(source)) {
    Glyphs g;
    appendText(g, line, 0);
    for (const auto& [from, to] : wrapGlyphs(g, avail(), true)) emit(g, from, to);
  }
}

void Drawer::drawTable() {
  gap();
  Table t = std::move(table_);
  table_ = Table{};
  std::size_t cols = t.aligns.size();
  for (const auto& r : t.rows) cols = std::max(cols, r.size());
  if (cols == 0) return;
  for (auto& r : t.rows) r.resize(cols);
  t.aligns.resize(cols, MD_ALIGN_DEFAULT);
  std::vector<int> natural(cols, 1);
  for (const auto& r : t.rows) {
    for (std::size_t c = 0; c < cols; ++c) natural[c] = std::max(natural[c], cellsOf(r[c], 0, r[c].size()));
  }
  const int budget = avail() - static_cast<int>(3 * cols + 1);
  constexpr int kNarrowest = 3;
  std::vector<int> widths = natural;
  if (std::accumulate(natural.begin(), natural.end(), 0) > budget) {
    int least = 0;
    for (const int n : natural) least += std::min(n, kNarrowest);
    if (least > budget) {
      if (t.low && source_) {
        const std::string_view src(source_, sourceSize_);
        std::size_t from = static_cast<std::size_t>(t.low - source_);
        std::size_t to = static_cast<std::size_t>(t.high - source_);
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
    auto total = [&](int cap) {
      int sum = 0;
      for (const int n : natural) sum += std::min(n, std::max(cap, std::min(n, kNarrowest)));
      return sum;
    };
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (total(mid) <= budget)
        lo = mid;
      else
        hi = mid - 1;
    }
    int spare = budget - total(lo);
    for (std::size_t c = 0; c < cols; ++c) {
      widths[c] = std::min(natural[c], std::max(lo, std::min(natural[c], kNarrowest)));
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
        if (k < wrapped[c].size()) std::tie(from, to) = wrapped[c][k];
        const int room = widths[c] - cellsOf(cell, from, to);
        int before = 0;
        if (t.aligns[c] == MD_ALIGN_RIGHT) before = room;
        if (t.aligns[c] == MD_ALIGN_CENTER) before = room / 2;
        appendText(g, std::string(static_cast<std::size_t>(before + 1), ' '), 0);
        g.insert(g.end(), cell.begin() + static_cast<std::ptrdiff_t>(from),
                 cell.begin() + static_cast<std::ptrdiff_t>(to));
        appendText(g, std::string(static_cast<std::size_t>(room - before + 1), ' '), 0);
        appendText(g, "│", border);
      }
      emit(g, 0, g.size());
    }
    if (r + 1 == t.headRows && r + 1 < t.rows.size()) line("├", "┼", "┤");
  }
  line("└", "┴", "┘");
  endBlock();
}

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
    if (start == 0 || start == kNpos) return {kNpos, {}};
    const std::size_t end = start - 1;
    const std::size_t prev = end == 0 ? kNpos : chunk.rfind('\n', end - 1);
    const std::size_t from = prev == kNpos ? 0 : prev + 1;
    return {from, chunk.substr(from, end - from)};
  };
  const std::size_t nl = chunk.rfind('\n');
  const std::size_t pStart = nl == kNpos ? 0 : nl + 1;
  const std::string_view p = chunk.substr(pStart);
  const auto [qStart, q] = lineBefore(pStart);
  const auto [rStart, r] = lineBefore(qStart);
  const bool qHeader = qStart != kNpos && pipeRow(q) && (rStart == kNpos || !hasPipe(r));
  if (!p.empty()) {
    if (pipeRow(p) && (qStart == kNpos || !hasPipe(q))) return chunk.substr(0, pStart);
    if (qHeader && delimiterSoFar(p)) return chunk.substr(0, qStart);
  } else if (qHeader) {
    return chunk.substr(0, qStart);
  }
  return chunk;
}

void updateFence(OpenFence& f, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return;
  const char mark = line[i];
  std::size_t n = 0;
  while (i + n < line.size() && line[i + n] == mark) ++n;
  const std::string_view after = line.substr(i + n);
  if (f.mark == 0) {
    if (n >= 3 && (mark != '`' || after.find('`') == kNpos)) f = {mark, n, std::string(line.substr(i))};
  } else if (mark == f.mark && n >= f.length && blankLine(after)) {
    f = {};
  }
}

// One chunk's rows after those drawn so far, parted from them by a blank row when the source
// parted them by a blank line.
void drawPiece(std::vector<std::string>& rows, std::string_view chunk, bool blankBefore,
               const OpenFence& fence, bool anyBefore, int cells, bool closed, MdTail* tail = nullptr) {
  const std::size_t before = rows.size();
  if (blankBefore && anyBefore) rows.emplace_back();
  drawChunk(rows, chunk, fence, cells, closed, tail);
  if (rows.size() == before + 1 && blankBefore && anyBefore) rows.pop_back();
}

bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Whether text can be appended to the block `tail` the open chunk's text `before` ends in
// without parsing again, as far as that text's last line decides. Appends that appendFits lets
// through keep it so (they add no line break, and no character that turns the line into
// another block), so it is asked once per tail. What the drawing held back (a table's header
// to be) never ends in a tail.
bool tailLineFits(const MdTail& tail, std::string_view before) {
  const std::size_t nl = before.rfind('\n');
  const std::string_view line = before.substr(nl == kNpos ? 0 : nl + 1);
  if (line.empty()) return false;
  // No escape sequence or control in the line, that appended text could end or be swallowed by.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xa0) return false;
  }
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
  // the new text to carry on.
  if (tail.glyphs.back().attrs != tail.attrs) return false;
  const std::size_t wordAt = before.find_last_of(" \n");
  const std::string_view word = before.substr(wordAt == kNpos ? 0 : wordAt + 1);
  if (!std::ranges::all_of(word, asciiAlnum)) return false;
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

}  // namespace

ChunkEnd findChunkEnd(std::string_view text, std::size_t from, const OpenFence& fence) {
  OpenFence f = fence;
  bool prevBlank = false;
  std::size_t pos = from;
  const std::size_t limit = from + kChunkLimit;
  while (true) {
    if (pos > from && prevBlank && f.mark == 0 && pos < text.size()) {
      const char c = text[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return {pos, true, f};
    }
    // Nothing past the limit is read: a reply of one endless line costs a chunk's bytes here.
    const std::size_t nl = text.substr(0, std::min(text.size(), limit + 1)).find('\n', pos);
    const std::size_t stop = nl == kNpos ? text.size() : nl + 1;
    if (stop > limit) {
      if (pos > from) return {pos, false, f};
      // One line longer than a chunk: cut after its last blank before the limit, else at a
      // character's start.
      std::size_t cut = text.rfind(' ', limit - 1);
      cut = cut == kNpos || cut < from ? limit : cut + 1;
      while (cut > from + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      return {cut, false, f};
    }
    if (nl == kNpos) return {};
    const std::string_view line = text.substr(pos, nl - pos);
    updateFence(f, line);
    prevBlank = blankLine(line);
    pos = nl + 1;
  }
}

void drawChunk(std::vector<std::string>& rows, std::string_view chunk, const OpenFence& fence, int cells,
               bool closed, MdTail* tail) {
  if (!closed) {
    const std::string_view whole = chunk;
    chunk = withoutPendingHeader(chunk);
    // Lines held back are not drawn: text appended to them cannot be drawn on from the rows.
    if (chunk.size() != whole.size() && tail) {
      tail->kind = MdTail::Kind::None;
      tail = nullptr;
    }
  }
  std::string source;
  if (fence.mark != 0) source = fence.opener + "\n";
  source += parseable(chunk);
  Drawer drawer(rows, cells, fence.mark != 0);
  drawer.setSource(source);
  drawer.setTail(tail);
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS |
                 MD_FLAG_NOHTML;
  parser.enter_block = forward<&Drawer::enterBlock, MD_BLOCKTYPE, void*>;
  parser.leave_block = forward<&Drawer::leaveBlock, MD_BLOCKTYPE, void*>;
  parser.enter_span = forward<&Drawer::enterSpan, MD_SPANTYPE, void*>;
  parser.leave_span = forward<&Drawer::leaveSpan, MD_SPANTYPE, void*>;
  parser.text = onText;
  md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &drawer);
  drawer.finish();
}

std::vector<std::string> markdownRows(std::string_view source, int cells, bool closed) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  bool blankBefore = false;
  OpenFence fence;
  while (true) {
    const ChunkEnd end = findChunkEnd(source, at, fence);
    if (end.at == kNpos) break;
    drawPiece(rows, source.substr(at, end.at - at), blankBefore, fence, !rows.empty(), cells, true);
    at = end.at;
    blankBefore = end.blankBefore;
    fence = end.fence;
  }
  drawPiece(rows, source.substr(at), blankBefore, fence, !rows.empty(), cells, closed);
  return rows;
}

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
  if (closed) tail_.kind = MdTail::Kind::None;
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
  while (!code && !t.glyphs.empty() && t.glyphs.back().space) t.glyphs.pop_back();
  const auto rows = wrapGlyphs(t.glyphs, t.cells, code, t.rowStart);
  unchanged = settled_ + t.row;
  lines.resize(drawn_.first + settled_ + t.row);
  const bool tracked = tail_.drawn.size() == t.row + 1;
  tail_.drawn.resize(tracked ? t.row : 0);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::string& prefix = t.row + k == t.firstRow ? t.first : t.rest;
    std::string row =
        drawRow(prefix + t.lead, t.glyphs, rows[k].first, rows[k].second, t.sgr, t.links, t.cut);
    lines.push_back(padStyledLine("  " + row, width));
    if (tracked) tail_.drawn.push_back(std::move(row));
  }
  t.row += rows.size() - 1;
  t.rowStart = rows.back().first;
  drawnEnd_ = start + body.size();
  lastDrawn_ = body.size() - drawnAt;
  return true;
}

}  // namespace ui
