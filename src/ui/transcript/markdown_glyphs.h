#pragma once
// The inline spans of a Markdown drawing: text as glyphs (a grapheme cluster each, with its
// cells, its look and its hyperlink), wrapped into rows and drawn in their styles.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tui/style.h"

namespace ui::syntax {
enum class Token : std::uint8_t;
}

namespace ui {

// One drawn character: a grapheme cluster, its cells and its look. Its bytes are in the text of
// the MdGlyphs holding it: a glyph owns no string, so a paragraph's glyphs are one array and one
// string, built, copied and compared in bulk.
struct MdGlyph {
  std::uint32_t at = 0;    // where its bytes start in the holder's text
  std::uint32_t size = 0;  // its bytes
  std::uint8_t cells = 1;
  bool space = false;
  bool newline = false;
  std::uint8_t unused = 0;  // no padding: glyphs compare as bytes
  std::uint16_t attrs = 0;
  std::uint16_t link = 0;  // the hyperlink it is part of: an index + 1 into the drawing's targets
};
static_assert(sizeof(MdGlyph) == 16 && std::has_unique_object_representations_v<MdGlyph>);

// Glyphs in order and the bytes they refer to, laid end to end in the glyphs' order.
class MdGlyphs {
 public:
  std::size_t size() const { return glyphs_.size(); }
  bool empty() const { return glyphs_.empty(); }
  const MdGlyph& operator[](std::size_t i) const { return glyphs_[i]; }
  const MdGlyph& back() const { return glyphs_.back(); }
  const std::vector<MdGlyph>& glyphs() const { return glyphs_; }
  const std::string& bytes() const { return text_; }
  std::string_view text(const MdGlyph& g) const { return std::string_view(text_).substr(g.at, g.size); }
  std::string_view text(std::size_t i) const { return text(glyphs_[i]); }

  // Adds a glyph of `bytes`; its position is set here.
  void push(MdGlyph g, std::string_view bytes) {
    g.at = static_cast<std::uint32_t>(text_.size());
    g.size = static_cast<std::uint32_t>(bytes.size());
    text_.append(bytes);
    glyphs_.push_back(g);
  }
  // Adds other[from, to) as they are.
  void append(const MdGlyphs& other, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) push(other[i], other.text(i));
  }
  // Adds `glyphs`, whose bytes are `bytes` laid end to end from glyphs.front().at.
  void appendRun(const MdGlyph* glyphs, std::size_t count, std::string_view bytes) {
    if (count == 0) return;
    const auto shift = static_cast<std::int64_t>(text_.size()) - glyphs[0].at;
    text_.append(bytes);
    for (std::size_t i = 0; i < count; ++i) {
      MdGlyph g = glyphs[i];
      g.at = static_cast<std::uint32_t>(g.at + shift);
      glyphs_.push_back(g);
    }
  }
  void popBack() {
    text_.resize(glyphs_.back().at);
    glyphs_.pop_back();
  }
  void clear() {
    text_.clear();
    glyphs_.clear();
  }
  void reserve(std::size_t glyphs, std::size_t bytes) {
    glyphs_.reserve(glyphs);
    text_.reserve(bytes);
  }

 private:
  std::vector<MdGlyph> glyphs_;
  std::string text_;
};

namespace md {

inline constexpr std::size_t kNpos = std::string_view::npos;
inline constexpr std::string_view kReset = "\x1b[0m";

// Glyph attributes: flags, in the high byte's low half the block's look, and in its high half
// a code glyph's syntax token (syntax::Token; 0: not coloured).
inline constexpr std::uint16_t kBold = 1;
inline constexpr std::uint16_t kItalic = 2;
inline constexpr std::uint16_t kStrike = 4;
inline constexpr std::uint16_t kCode = 8;
inline constexpr std::uint16_t kLink = 16;
inline constexpr std::uint16_t kMuted = 32;
inline constexpr std::uint16_t kMarker = 64;
inline constexpr std::uint16_t kDone = 128;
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
inline constexpr int kTokenShift = 12;
constexpr std::uint16_t tokenBits(std::uint8_t token) {
  return static_cast<std::uint16_t>(token << kTokenShift);
}

using Glyph = MdGlyph;
using Glyphs = MdGlyphs;
using SgrCache = std::vector<std::pair<std::uint16_t, std::string>>;

inline bool blankLine(std::string_view line) { return line.find_first_not_of(" \t\r") == kNpos; }

// Code points never drawn, wherever they come from (a numeric entity can name any of them):
// controls, and the bidi controls that would reorder the row around them.
bool hidden(char32_t cp);

// `text` as glyphs in the look `attrs` (and hyperlink `link`), appended to `out`; hidden code
// points and controls are dropped.
void appendText(Glyphs& out, std::string_view text, std::uint16_t attrs, std::uint16_t link = 0);

// A code block's line as code glyphs, each in the syntax token of its first byte in `tokens`
// (a token per byte of `line`; null: not coloured).
void appendCode(Glyphs& out, std::string_view line, const syntax::Token* tokens);

int cellsOf(const Glyphs& g, std::size_t from, std::size_t to);
std::string plainText(const Glyphs& g, std::size_t from, std::size_t to);

// Rows of glyphs at most `cells` wide, as [begin, end) ranges. Prose breaks at blanks and drops
// them at the break; code keeps every blank and breaks after one where it can, inside a word
// only when a word alone is too wide. `from` is where a row of an earlier wrapping started:
// wrapping goes on from there as the wrapping from the start would.
std::vector<std::pair<std::size_t, std::size_t>> wrapGlyphs(const Glyphs& g, int cells, bool code,
                                                            std::size_t from = 0);

// "&name;", "&#123;" or "&#x1F;" as the character it names; an unknown name stays as written.
std::string decodeEntity(std::string_view entity);

// A link target fit for showing: printable ASCII only (anything else percent-encoded), so
// neither a control nor a reordering character comes through it.
std::string cleanUrl(std::string_view url);

tui::Style styleOf(std::uint16_t attrs);
// The SGR of a look, made once per drawing.
const std::string& sgrOf(SgrCache& cache, std::uint16_t a);

// A row: `row` (its prefix) and then g[from, to) in their looks and hyperlinks (targets in
// `links`), cut to `cut` cells when set.
std::string drawRow(std::string row, const Glyphs& g, std::size_t from, std::size_t to, SgrCache& sgr,
                    const std::vector<std::string>& links, int cut);

}  // namespace md

}  // namespace ui
