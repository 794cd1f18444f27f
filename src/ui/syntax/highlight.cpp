/*
 * Gives every byte of a text a token, and keeps that up to date cheaply while the text grows. The
 * highlighter splits the text into segments and keeps a syntax tree only for the last, open one;
 * closed segments keep their tokens and are not parsed again. A whole text comes in through
 * update, an addition through append, and both pass through grow, which picks the cuts, parses
 * each segment and paints its tokens. Both return the first byte whose token changed, or the
 * text's size if none did, so a caller can redraw from there.
 */
#include "ui/syntax/highlight.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ui/syntax/query.h"
#include "ui/theme/theme.h"

namespace ui::syntax {
namespace {

// Where the coloured part of `text` ends: at the byte or the line bound, whichever comes first.
// `lines` counts the line breaks before `scanned`, which a text that grows picks up from.
std::size_t boundOf(std::string_view text, std::size_t& scanned, std::size_t& lines) {
  const std::size_t end = std::min(text.size(), kMaxBytes);
  // Once the line limit is reached, `scanned` stays just past the last counted break, so the bound
  // no longer moves however much text is added.
  if (lines == kMaxLines) return std::min(scanned, end);
  for (std::size_t pos = std::min(scanned, end); pos < end; ++pos) {
    const void* nl = std::memchr(text.data() + pos, '\n', end - pos);
    if (!nl) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    // Kept just past the last counted break, so no break is counted twice. For "a\nb\nc" it ends
    // at 4 with two lines counted, and the next call resumes there.
    scanned = pos + 1;
    if (++lines == kMaxLines) return pos + 1;
  }
  return end;
}

// Row and column count from 0, the column in bytes: in "ab\ncd", offset 4 is row 1, column 1.
TSPoint pointAt(std::string_view text, std::size_t at) {
  const std::string_view head = text.substr(0, at);
  const std::size_t nl = head.rfind('\n');
  return TSPoint{static_cast<std::uint32_t>(std::ranges::count(head, '\n')),
                 static_cast<std::uint32_t>(nl == std::string_view::npos ? at : at - nl - 1)};
}

// A diff's own lines: headers, hunk heads, additions and removals.
void paintDiff(std::string_view text, std::size_t from, std::size_t to, std::vector<Token>& out) {
  // Backs up to the start of the line holding `from`, since a line's token depends on its first
  // characters.
  std::size_t pos = text.rfind('\n', from == 0 ? 0 : from - 1);
  pos = from == 0 || pos == std::string_view::npos ? 0 : pos + 1;
  while (pos < to) {
    std::size_t end = text.find('\n', pos);
    // The line break takes its line's token, and the last line is clipped at `to`.
    end = end == std::string_view::npos ? to : std::min(end + 1, to);
    const std::string_view line = text.substr(pos, end - pos);
    Token t = Token::Text;
    // The three-character marks are tested before the single ones, or "+++ b/x" would count as an
    // added line.
    if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("diff ") ||
        line.starts_with("index ")) {
      t = Token::Keyword;
    } else if (line.starts_with("@@")) {
      t = Token::Function;
    } else if (line.starts_with('+')) {
      t = Token::Inserted;
    } else if (line.starts_with('-')) {
      t = Token::Deleted;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(std::max(pos, from)),
              out.begin() + static_cast<std::ptrdiff_t>(end), t);
    pos = end;
  }
}

}  // namespace

const tui::Style& tokenStyle(Token t) {
  switch (t) {
    case Token::Keyword:
      return styleSyntaxKeyword;
    case Token::String:
      return styleSyntaxString;
    case Token::Comment:
      return styleSyntaxComment;
    case Token::Number:
      return styleSyntaxNumber;
    case Token::Type:
      return styleSyntaxType;
    case Token::Function:
      return styleSyntaxFunction;
    case Token::Constant:
      return styleSyntaxConstant;
    case Token::Operator:
      return styleSyntaxOperator;
    case Token::Punctuation:
      return styleSyntaxPunctuation;
    case Token::Variable:
      return styleSyntaxVariable;
    case Token::Inserted:
      return styleDiffAdd;
    case Token::Deleted:
      return styleDiffDel;
    case Token::None:
    case Token::Text:
      break;
  }
  return styleText;
}

// Only the part before the first dot is looked up, so "function.method.call" reads as "function".
// A name with no row gives None.
Token tokenForCapture(std::string_view name) {
  const std::string_view head = name.substr(0, name.find('.'));
  struct Row {
    std::string_view name;
    Token token;
  };
  static constexpr Row kRows[] = {
      {"keyword", Token::Keyword},       {"conditional", Token::Keyword}, {"repeat", Token::Keyword},
      {"include", Token::Keyword},       {"exception", Token::Keyword},   {"storageclass", Token::Keyword},
      {"string", Token::String},         {"character", Token::String},    {"comment", Token::Comment},
      {"number", Token::Number},         {"float", Token::Number},        {"type", Token::Type},
      {"constructor", Token::Type},      {"attribute", Token::Type},      {"tag", Token::Type},
      {"module", Token::Type},           {"namespace", Token::Type},      {"function", Token::Function},
      {"method", Token::Function},       {"constant", Token::Constant},   {"boolean", Token::Constant},
      {"escape", Token::Constant},       {"operator", Token::Operator},   {"punctuation", Token::Punctuation},
      {"delimiter", Token::Punctuation}, {"variable", Token::Variable},   {"property", Token::Variable},
      {"parameter", Token::Variable},    {"label", Token::Variable},      {"field", Token::Variable},
  };
  // JSON's keys are strings by their grammar, but read best apart from the values.
  if (name == "string.special.key") return Token::Variable;
  for (const Row& r : kRows)
    if (r.name == head) return r.token;
  return Token::None;
}

Highlighter::Highlighter() = default;

Highlighter::~Highlighter() { clear(); }

// Frees the tree and the parser this object owns and resets every counter with them, so it can be
// used again as if new.
void Highlighter::clear() {
  if (tree_) ts_tree_delete(tree_);
  if (parser_) ts_parser_delete(parser_);
  tree_ = nullptr;
  parser_ = nullptr;
  grammar_ = nullptr;
  text_.clear();
  tokens_.clear();
  parsed_ = segment_ = scanned_ = lines_ = 0;
}

std::size_t Highlighter::update(const Grammar* grammar, std::string_view text) {
  // A text that merely extends the last one, under the same grammar, needs just its tail
  // processed; any other change starts from nothing.
  if (grammar == grammar_ && text.starts_with(text_)) return append(grammar, text.substr(text_.size()));
  const std::vector<Token> before = tokens_;
  if (tree_) ts_tree_delete(tree_);
  tree_ = nullptr;
  segment_ = parsed_ = scanned_ = lines_ = 0;
  tokens_.clear();
  text_.clear();
  // The parser outlives a change of text and gets a language only when the grammar differs. The
  // test needs the old grammar_, so that is assigned afterwards.
  if (grammar && grammar->language && grammar != grammar_) {
    if (!parser_) parser_ = ts_parser_new();
    ts_parser_set_language(parser_, grammar->language());
  }
  grammar_ = grammar;
  grow(text);
  return firstChange(before, 0);
}

std::size_t Highlighter::append(const Grammar* grammar, std::string_view added) {
  if (grammar != grammar_) return update(grammar, text_ + std::string(added));
  if (added.empty()) return text_.size();
  // Only the open segment's tokens can change when the text grows: the rest are kept.
  const std::size_t keep = std::min(segment_, tokens_.size());
  // Copied before grow repaints these tokens, as firstChange needs the old ones to compare with.
  const std::vector<Token> before(tokens_.begin() + static_cast<std::ptrdiff_t>(keep), tokens_.end());
  grow(added);
  return firstChange(before, keep);
}

// New bytes start as None and stay so without a grammar. With one, the bytes up to the bound are
// coloured and the rest are set to None.
void Highlighter::grow(std::string_view added) {
  text_.append(added);
  tokens_.resize(text_.size(), Token::None);
  if (!grammar_) return;
  const std::size_t bound = boundOf(text_, scanned_, lines_);
  if (!grammar_->language) {
    std::fill(tokens_.begin(), tokens_.end(), Token::Text);
    // A diff is repainted from its start each time; no segments are used, so segment_ stays 0.
    paintDiff(text_, 0, bound, tokens_);
    parsed_ = bound;
  } else {
    // Segment by segment: each ends where its text decides (see nextCut), so a block that
    // grows parses again only its last segment, and parses as its whole text does.
    while (parsed_ < bound) {
      const std::size_t cut = nextCut(text_, segment_, bound);
      parseSegment(cut == std::string_view::npos ? bound : cut);
      if (cut == std::string_view::npos) break;
      // The segment is closed: its tokens are final, and the next one must be parsed without this
      // tree, whose offsets count from the old segment's start. Without a cut the loop ends
      // earlier and keeps the tree for the next growth.
      if (tree_) ts_tree_delete(tree_);
      tree_ = nullptr;
      segment_ = parsed_ = cut;
    }
  }
  std::fill(tokens_.begin() + static_cast<std::ptrdiff_t>(std::min(bound, tokens_.size())), tokens_.end(),
            Token::None);
}

// `before` holds the old tokens from `keep` on. With keep 100, 20 old tokens and 130 tokens now,
// 20 are compared; if they all agree the result is 120, the first added byte. The total size is
// returned only when the lengths match as well.
std::size_t Highlighter::firstChange(const std::vector<Token>& before, std::size_t keep) const {
  const std::size_t common = std::min(before.size(), tokens_.size() - keep);
  const auto now = tokens_.begin() + static_cast<std::ptrdiff_t>(keep);
  const std::size_t differ =
      keep +
      static_cast<std::size_t>(
          std::mismatch(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(common), now).first -
          before.begin());
  return differ == keep + common && before.size() + keep == tokens_.size() ? tokens_.size() : differ;
}

std::size_t Highlighter::nextCut(std::string_view text, std::size_t segment, std::size_t bound) {
  // A line that starts at the margin after a blank line, kSegment bytes or more into the
  // segment: most languages start a new top-level item there.
  std::size_t pos = segment + kSegment;
  while (pos < bound) {
    // Starting one byte back lets two line breaks overlap the previous pair. In "a\n\n\nb" the
    // pair at 1 is followed by another break, so the search resumes at 2, finds the pair there and
    // cuts at 4, before "b".
    const std::size_t blank = text.find("\n\n", pos > 0 ? pos - 1 : 0);
    // The character after the blank line decides, so with none inside the bound yet, the segment
    // stays open until more text arrives.
    if (blank == std::string_view::npos || blank + 2 >= bound) return std::string_view::npos;
    const char c = text[blank + 2];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '}' && c != ')' && c != ']') return blank + 2;
    pos = blank + 2;
  }
  return std::string_view::npos;
}

// Parses the open segment up to `end` and repaints what may have changed, returning the first
// repainted byte. Offsets in the tree count from segment_, those in text_ and tokens_ from the
// start of the text.
std::size_t Highlighter::parseSegment(std::size_t end) {
  const std::string_view seg = std::string_view(text_).substr(segment_, end - segment_);
  const auto size = static_cast<std::uint32_t>(seg.size());
  std::size_t from = segment_;
  if (tree_ && parsed_ > segment_) {
    const std::size_t old = parsed_ - segment_;
    // Happens when a cut falls exactly where the last parse stopped; the tokens there already
    // stand.
    if (end <= parsed_) return end;
    TSInputEdit edit{};
    // Growth is described as a pure insertion at the old end: from 10 parsed bytes to 25, the
    // start and old end are 10 and the new end is 25.
    edit.start_byte = edit.old_end_byte = static_cast<std::uint32_t>(old);
    edit.new_end_byte = size;
    edit.start_point = edit.old_end_point = pointAt(seg, old);
    edit.new_end_point = pointAt(seg, seg.size());
    // The old tree must be told of the edit before it is passed to the parser, or its positions
    // would not fit the new text. It is deleted only after the changed ranges have been worked out
    // from both trees.
    ts_tree_edit(tree_, &edit);
    TSTree* next = ts_parser_parse_string(parser_, tree_, seg.data(), size);
    std::uint32_t count = 0;
    TSRange* ranges = ts_tree_get_changed_ranges(tree_, next, &count);
    // The added bytes need painting in any case, so this starts at the old end and the changed
    // ranges can only move it back.
    std::size_t rel = old;
    for (std::uint32_t i = 0; i < count; ++i) rel = std::min<std::size_t>(rel, ranges[i].start_byte);
    std::free(ranges);
    ts_tree_delete(tree_);
    tree_ = next;
    // A token that ran over several lines (a comment, a string) may read otherwise now.
    if (rel > 0) {
      const TSNode leaf = ts_node_descendant_for_byte_range(
          ts_tree_root_node(tree_), static_cast<std::uint32_t>(rel - 1), static_cast<std::uint32_t>(rel - 1));
      if (!ts_node_is_null(leaf) && ts_node_named_child_count(leaf) == 0)
        rel = std::min<std::size_t>(rel, ts_node_start_byte(leaf));
    }
    // Goes back to the start of the line: with rel 12 and a break at 7, painting starts 8 bytes
    // into the segment.
    const std::size_t nl = rel == 0 ? std::string_view::npos : seg.rfind('\n', rel - 1);
    from = segment_ + (nl == std::string_view::npos ? 0 : nl + 1);
  } else {
    if (tree_) ts_tree_delete(tree_);
    tree_ = ts_parser_parse_string(parser_, nullptr, seg.data(), size);
  }
  parsed_ = end;
  paint(from, end);
  return from;
}

void Highlighter::paint(std::size_t from, std::size_t to) {
  if (from >= to) return;
  // Resets the range first, so bytes that no capture covers read as plain text and no old token
  // shows through.
  std::fill(tokens_.begin() + static_cast<std::ptrdiff_t>(from),
            tokens_.begin() + static_cast<std::ptrdiff_t>(to), Token::Text);
  const std::string_view seg = std::string_view(text_).substr(segment_, to - segment_);
  for (const Capture& c : captures(*grammar_, tree_, seg, static_cast<std::uint32_t>(from - segment_),
                                   static_cast<std::uint32_t>(to - segment_))) {
    // A capture may reach outside the range asked for; clamping keeps its tokens inside the part
    // that was just reset.
    const std::size_t s = std::max<std::size_t>(segment_ + c.start, from);
    const std::size_t e = std::min<std::size_t>(segment_ + c.end, to);
    for (std::size_t i = s; i < e; ++i) {
      // A name is the weakest reading: it never hides what another pattern made of a byte.
      if (c.token == Token::Variable && tokens_[i] != Token::Text && tokens_[i] != Token::Variable) continue;
      // Where captures overlap, the later one wins, apart from the names skipped above.
      tokens_[i] = c.token;
    }
  }
}

// A single pass with a temporary highlighter: the result has one token per byte of text, which
// lets callers index it by byte offset. Bytes past the size or line bound are None.
std::vector<Token> highlight(const Grammar* grammar, std::string_view text) {
  Highlighter h;
  h.update(grammar, text);
  return h.tokens();
}

}  // namespace ui::syntax
