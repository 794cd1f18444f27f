#pragma once
// Syntax colours: the token every byte of a text is, from a tree-sitter parse and the grammar's
// highlight queries. A Highlighter keeps its parse, so text that grows at its end is parsed
// again incrementally (the old tree edited and reused) and only its changed tail is queried.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"
#include "ui/syntax/grammars.h"

struct TSParser;
struct TSTree;

namespace ui::syntax {

// What a byte of code is. None: not coloured at all; Text: coloured code that no query named.
enum class Token : std::uint8_t {
  None,
  Text,
  Keyword,
  String,
  Comment,
  Number,
  Type,
  Function,
  Constant,
  Operator,
  Punctuation,
  Variable,
  Inserted,
  Deleted,
};
inline constexpr int kTokenCount = 14;

// A text is parsed in segments of about this many bytes or more (see Highlighter::nextCut).
inline constexpr std::size_t kSegment = 2048;
// Past these, the rest of a text is drawn plain.
inline constexpr std::size_t kMaxBytes = 200u << 10;
inline constexpr std::size_t kMaxLines = 5000;

// The style a token is drawn in (the palette's; None and Text: the plain text's).
const tui::Style& tokenStyle(Token t);
// The token a highlight query's capture name stands for ("keyword.return": Keyword); None when
// it names nothing coloured.
Token tokenForCapture(std::string_view name);

class Highlighter {
 public:
  Highlighter();
  ~Highlighter();
  Highlighter(const Highlighter&) = delete;
  Highlighter& operator=(const Highlighter&) = delete;

  // Colours `text` in `grammar`: tokens() then holds a token per byte. When the text coloured
  // last is the start of this one, in the same grammar, its parse is reused. Returns the first
  // byte whose token differs from those of the last text (its size when none does).
  std::size_t update(const Grammar* grammar, std::string_view text);
  // update(grammar, text() + added), without the copy of the whole text.
  std::size_t append(const Grammar* grammar, std::string_view added);
  const std::vector<Token>& tokens() const { return tokens_; }
  const std::string& text() const { return text_; }
  // Drops the parse and the text.
  void clear();

 private:
  // Where the segment starting at `segment` ends, once the text up to `bound` decides (npos: not yet).
  static std::size_t nextCut(std::string_view text, std::size_t segment, std::size_t bound);
  // Parses the open segment up to `end` (its old parse reused) and paints its tokens; returns
  // the first byte painted again.
  std::size_t parseSegment(std::size_t end);
  // Appends to the text and colours what it changes.
  void grow(std::string_view added);
  // update()'s answer: where the tokens differ from `before`, the old tokens from `keep` on.
  std::size_t firstChange(const std::vector<Token>& before, std::size_t keep) const;
  void paint(std::size_t from, std::size_t to);

  const Grammar* grammar_ = nullptr;
  TSParser* parser_ = nullptr;
  TSTree* tree_ = nullptr;
  std::string text_;
  std::size_t segment_ = 0;  // where the open segment starts
  std::size_t parsed_ = 0;   // where its parse ends
  std::size_t scanned_ = 0;  // how far the line bound has looked, and the line breaks it met
  std::size_t lines_ = 0;
  std::vector<Token> tokens_;
};

// The tokens of `text` in `grammar`, from a parse of its own.
std::vector<Token> highlight(const Grammar* grammar, std::string_view text);

}  // namespace ui::syntax
