#pragma once
// Replies written in Markdown, drawn as a document: styled rows from md4c's parse. The work is
// in four files: markdown.cpp cuts a reply into chunks, markdown_blocks.cpp draws a chunk's
// blocks from md4c's callbacks, markdown_inline.cpp turns inline text into glyphs and rows, and
// markdown_stream.cpp keeps a growing reply's rows, drawing appended words on from its tail.
//
// A reply is drawn in chunks. A chunk ends where a line starting a new top-level block follows
// a blank line outside a fenced code block, or, when no such place comes for kChunkLimit
// bytes, at a line start (or, inside one overlong line, after a blank) past which nothing is
// parsed together. Where a chunk ends depends only on the text before that place, so the
// chunks of a reply that grew are its earlier chunks plus new ones: streaming draws again
// only the last, open chunk, and the drawing is always the one of the whole text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/syntax/highlight.h"
#include "ui/transcript/markdown_glyphs.h"
#include "ui/transcript/reply_rows.h"

namespace ui {

inline constexpr std::size_t kChunkLimit = 16u << 10;

// A fenced code block a chunk starts inside of (a chunk cut in the middle of one).
struct OpenFence {
  char mark = 0;  // '`' or '~'; 0: none
  std::size_t length = 0;
  std::string opener;  // the opening line, parsed again before the chunk's text
  bool operator==(const OpenFence&) const = default;
};

// Markdown source drawn in rows of at most `cells` cells (not padded). `closed`: the text is
// complete; while it is not, a trailing line that may yet become a table's header is held
// back instead of being drawn as a paragraph first.
std::vector<std::string> markdownRows(std::string_view source, int cells, bool closed);

// A code block of a streaming reply as its last drawing left it: its parse, and each line's
// text, tokens and rows (with the prefix each row was drawn under), so a drawing of the grown
// block draws again only the lines whose text or colours changed.
struct CodeBlockRows {
  syntax::Highlighter parse;
  struct Line {
    std::string text;
    std::vector<syntax::Token> tokens;
    std::vector<std::string> prefixes, rows;
  };
  std::vector<Line> lines;
  int room = 0, cut = 0;
  std::uint64_t palette = 0;
};

// How a drawing ended, when it ended in a paragraph's words or in a code block's line: enough to
// draw text appended to that block on from its last row, without parsing again.
struct MdTail {
  enum class Kind { None, Prose, Code };
  Kind kind = Kind::None;
  bool lineFits = false;     // the text's last line was found to let text be appended
  bool lineBroken = false;   // the text ends in a line break in the paragraph (or code block), not drawn yet
  bool verbatim = false;     // a code block's lines are the source's as written (no container, no indent)
  MdGlyphs glyphs;           // the paragraph's glyphs (trailing blanks dropped), or the code line's
  std::size_t rowStart = 0;  // where in `glyphs` the last row starts
  std::size_t row = 0;       // that row's index among the drawn rows
  std::size_t firstRow = 0;  // the index of the block's first row (it takes `first` as prefix)
  std::string first, rest;   // prefixes of the block's first row and of its other rows
  std::string lead;          // drawn after the prefix (a code block's bar)
  int cells = 0;             // the rows' width for the glyphs
  int cut = 0;               // rows are cut to this many cells (0: not cut)
  std::uint16_t attrs = 0;   // the look of text appended to the block
  std::vector<std::pair<std::uint16_t, std::string>> sgr;  // each look's SGR, as drawn
  std::vector<std::string> links;                          // the glyphs' hyperlink targets
  std::vector<std::string> drawn;  // the chunk's rows as drawn (not padded), kept along by their user
  // The parses of the open chunk's code blocks, in order, kept so a block that grows is parsed
  // again incrementally; and of the code block the drawing ends in, its grammar, which of
  // those parses is its, where its last line starts in its text and that line's first row.
  std::shared_ptr<std::vector<std::unique_ptr<CodeBlockRows>>> parses;
  const syntax::Grammar* grammar = nullptr;
  std::size_t parse = 0;
  std::size_t lineStart = 0;
  std::size_t lineRow = 0;
};

// The rows of one chunk, appended to `rows`; with `tail`, how they end is kept there.
void drawChunk(std::vector<std::string>& rows, std::string_view chunk, const OpenFence& fence, int cells,
               bool closed, MdTail* tail);
// The same after the rows drawn so far, parted from them by a blank row when the source parted
// them by a blank line (`anyBefore`: rows were drawn before).
void drawPiece(std::vector<std::string>& rows, std::string_view chunk, bool blankBefore,
               const OpenFence& fence, bool anyBefore, int cells, bool closed, MdTail* tail = nullptr);

// Where the chunk starting at text[from] (inside `fence`) ends, once the text decides it.
struct ChunkEnd {
  std::size_t at = std::string_view::npos;  // npos: not decided yet
  bool blankBefore = false;                 // a blank line parts it from the next chunk
  OpenFence fence;                          // the code block open where it ends
};
ChunkEnd findChunkEnd(std::string_view text, std::size_t from, const OpenFence& fence);

// Drawing a Markdown reply that grows at its end, as ReplyRows does for plain text: rows of
// finished chunks are kept, only the open chunk is parsed and drawn again. When the reply's
// front is dropped, the chunks after the cut keep their rows too; the kept text is then drawn
// in the chunks it had, which may part its first lines differently from a drawing from scratch.
class MarkdownRows : public GrowingRows {
 public:
  // As ReplyRows::update, with `closed` when the reply is complete.
  std::size_t update(std::vector<std::string>& lines, std::size_t first, std::string_view body,
                     std::uint64_t origin, std::uint64_t start, int cells, int width, bool closed);
  // Bytes of the body the last update parsed.
  std::size_t lastDrawn() const { return lastDrawn_; }

 private:
  // Draws text appended to the block the open chunk ends in on from that block's last row,
  // when it cannot change any earlier glyph. `unchanged`: the rows left as they were.
  bool drawAppended(std::vector<std::string>& lines, std::string_view body, std::uint64_t start, int width,
                    std::size_t& unchanged);
  bool drawColouredCode(std::vector<std::string>& lines, std::string_view body, std::string_view added,
                        std::uint64_t start, int width, std::size_t& unchanged);
  // The same for a code block whose lines are the source's, with line breaks in the text.
  bool drawCodeLines(std::vector<std::string>& lines, std::string_view body, std::string_view before,
                     std::string_view added, std::uint64_t start, int width, std::size_t& unchanged);

  // Where each finished chunk starts in all that was appended, and its rows.
  std::vector<std::pair<std::uint64_t, std::size_t>> chunks_;
  std::uint64_t chunk_ = 0;  // where in all that was appended the open chunk starts
  bool blankBefore_ = false;
  OpenFence fence_;
  MdTail tail_;                 // how the open chunk's rows end
  std::uint64_t drawnEnd_ = 0;  // where in all that was appended the drawn text ends
  std::size_t lastDrawn_ = 0;
};

}  // namespace ui
