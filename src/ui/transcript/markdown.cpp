// Cutting a Markdown reply into chunks, and drawing a whole reply chunk by chunk.
#include "ui/transcript/markdown.h"

#include <algorithm>

#include "ui/transcript/markdown_glyphs.h"

namespace ui {

using md::blankLine;
using md::kNpos;

namespace {

// Advances the fence state by one line. While f.mark is 0 the line can only open a block; after
// that, only the same mark, at least as long and with nothing but blanks after it, closes it.
// Inside "````", neither "```" nor "````cpp" does.
void updateFence(OpenFence& f, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // At most three blanks of indent are skipped; with four, line[i] is still a blank and the line
  // is no fence.
  std::size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return;
  const char mark = line[i];
  std::size_t n = 0;
  while (i + n < line.size() && line[i + n] == mark) ++n;
  const std::string_view after = line.substr(i + n);
  if (f.mark == 0) {
    // Backticks with another backtick later in the line, as in "```a```", are inline code and open
    // nothing.
    if (n >= 3 && (mark != '`' || after.find('`') == kNpos)) f = {mark, n, std::string(line.substr(i))};
  } else if (mark == f.mark && n >= f.length && blankLine(after)) {
    f = {};
  }
}

}  // namespace

void drawPiece(std::vector<std::string>& rows, std::string_view chunk, bool blankBefore,
               const OpenFence& fence, bool anyBefore, int cells, bool closed, MdTail* tail) {
  const std::size_t before = rows.size();
  if (blankBefore && anyBefore) rows.emplace_back();
  drawChunk(rows, chunk, fence, cells, closed, tail);
  // Only the separating row was added, so the chunk drew nothing and the separator goes again.
  if (rows.size() == before + 1 && blankBefore && anyBefore) rows.pop_back();
}

ChunkEnd findChunkEnd(std::string_view text, std::size_t from, const OpenFence& fence) {
  OpenFence f = fence;
  bool prevBlank = false;
  std::size_t pos = from;
  const std::size_t limit = from + kChunkLimit;
  while (true) {
    // An indented line may still belong to a list item above, so only an unindented one starts a
    // new chunk, and its first byte must have arrived.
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
      // The blank stays with the earlier chunk. One found before `from` belongs to an older chunk
      // and doesn't count.
      cut = cut == kNpos || cut < from ? limit : cut + 1;
      while (cut > from + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      return {cut, false, f};
    }
    // The last line is unfinished and within the limit, so more text could still change the
    // answer.
    if (nl == kNpos) return {};
    const std::string_view line = text.substr(pos, nl - pos);
    updateFence(f, line);
    prevBlank = blankLine(line);
    pos = nl + 1;
  }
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

}  // namespace ui
