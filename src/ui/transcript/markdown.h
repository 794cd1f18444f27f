#pragma once
// Replies written in Markdown, drawn as a document: styled rows from md4c's parse.
//
// A reply is drawn in chunks. A chunk ends where a line starting a new top-level block follows
// a blank line outside a fenced code block, or, when no such place comes for kChunkLimit
// bytes, at a line start (or, inside one overlong line, after a blank) past which nothing is
// parsed together. Where a chunk ends depends only on the text before that place, so the
// chunks of a reply that grew are its earlier chunks plus new ones: streaming draws again
// only the last, open chunk, and the drawing is always the one of the whole text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The rows of one chunk, appended to `rows`. `fence` is the code block the chunk continues.
void drawChunk(std::vector<std::string>& rows, std::string_view chunk, const OpenFence& fence, int cells,
               bool closed);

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
class MarkdownRows {
 public:
  // As ReplyRows::update, with `closed` when the reply is complete.
  std::size_t update(std::vector<std::string>& lines, std::size_t first, std::string_view body,
                     std::uint64_t origin, std::uint64_t start, int cells, int width, bool closed);
  // Bytes of the body the last update parsed.
  std::size_t lastDrawn() const { return lastDrawn_; }

 private:
  bool valid_ = false;
  std::uint64_t origin_ = 0;
  std::uint64_t start_ = 0;
  int cells_ = 0;
  int width_ = 0;
  std::size_t first_ = 0;
  std::size_t settled_ = 0;  // rows of finished chunks
  // Where each finished chunk starts in all that was appended, and its rows.
  std::vector<std::pair<std::uint64_t, std::size_t>> chunks_;
  std::uint64_t chunk_ = 0;  // where in all that was appended the open chunk starts
  bool blankBefore_ = false;
  OpenFence fence_;
  std::size_t lastDrawn_ = 0;
};

}  // namespace ui
