/*
 * Lays out multi-line text as rectangles of display cells. Each input is first split into lines
 * and measured; joining and placing then copy those lines out row by row and pad with spaces, so
 * every output row of a call has the same cell width. Padding is worked out from measured cells,
 * not bytes. Rows are separated by newlines, with none added after the last.
 */
#include "tui/layout.h"

#include <algorithm>

#include "tui/text.h"

namespace tui {
namespace {

// `lines` and `cells` run in parallel by index. The lines are views, so the measured text must
// outlive the Block.
struct Block {
  std::vector<std::string_view> lines;
  std::vector<int> cells;
  int width = 0;
};

Block measure(std::string_view text) {
  Block b;
  b.lines = splitLines(text);
  b.cells.reserve(b.lines.size());
  for (std::string_view l : b.lines) {
    const int c = tui::width(l);
    b.cells.push_back(c);
    b.width = std::max(b.width, c);
  }
  return b;
}

void appendBlanks(std::string& out, int cells) {
  // The guard also keeps a negative count from turning into a huge size_t.
  if (cells > 0) out.append(static_cast<std::size_t>(cells), ' ');
}

int offset(int room, int align) {  // align: 0 start, 1 centre, 2 end
  if (room <= 0) return 0;
  // Halving rounds down, so an odd spare cell lands after the content: room 3 gives 1 before and 2
  // after.
  return align == 0 ? 0 : align == 1 ? room / 2 : room;
}

int vIndex(VAlign v) { return v == VAlign::Top ? 0 : v == VAlign::Center ? 1 : 2; }
int hIndex(HAlign h) { return h == HAlign::Left ? 0 : h == HAlign::Center ? 1 : 2; }

}  // namespace

int blockWidth(std::string_view block) { return tui::width(block); }

int blockHeight(std::string_view block) {
  // A trailing newline counts as starting another line, so "a\n" has height 2.
  return static_cast<int>(std::count(block.begin(), block.end(), '\n')) + 1;
}

std::string joinHorizontal(VAlign align, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  std::vector<Block> measured;
  measured.reserve(blocks.size());
  std::size_t rows = 0, bytes = 0;
  for (const std::string& s : blocks) {
    measured.push_back(measure(s));
    rows = std::max(rows, measured.back().lines.size());
    bytes += s.size();
  }
  std::vector<int> top;
  top.reserve(measured.size());
  std::size_t rowCells = 0;
  for (const Block& b : measured) {
    top.push_back(offset(static_cast<int>(rows - b.lines.size()), vIndex(align)));
    rowCells += static_cast<std::size_t>(b.width);
  }
  std::string out;
  out.reserve(bytes + rows * (rowCells + 1));
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) out.push_back('\n');
    for (std::size_t i = 0; i < measured.size(); ++i) {
      const Block& b = measured[i];
      // Signed, because rows above the block give a negative index. With 5 rows and a centred
      // 2-line block, top is 1, so rows 1 and 2 show its lines.
      const long idx = static_cast<long>(r) - top[i];
      if (idx >= 0 && idx < static_cast<long>(b.lines.size())) {
        out.append(b.lines[static_cast<std::size_t>(idx)]);
        appendBlanks(out, b.width - b.cells[static_cast<std::size_t>(idx)]);
      } else {
        appendBlanks(out, b.width);
      }
    }
  }
  return out;
}

std::string joinVertical(const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  std::vector<Block> measured;
  measured.reserve(blocks.size());
  int widest = 0;
  std::size_t bytes = 0, rows = 0;
  for (const std::string& s : blocks) {
    measured.push_back(measure(s));
    widest = std::max(widest, measured.back().width);
    bytes += s.size();
    rows += measured.back().lines.size();
  }
  std::string out;
  out.reserve(bytes + rows * (static_cast<std::size_t>(widest) + 1));
  // A flag rather than a test for empty output, since the first line may itself be empty and still
  // needs its newline after it.
  bool first = true;
  for (const Block& b : measured) {
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
      if (!first) out.push_back('\n');
      first = false;
      out.append(b.lines[i]);
      appendBlanks(out, widest - b.cells[i]);
    }
  }
  return out;
}

std::string place(int width, int height, HAlign h, VAlign v, std::string_view block) {
  const Block b = measure(block);
  const int rows = static_cast<int>(b.lines.size());
  const int cols = std::max(width, b.width);
  // One offset serves the whole block, so its lines keep their positions relative to each other.
  // Centring width 4 in 10 gives 3; a 2-cell line then gets 5 trailing blanks.
  const int left = offset(width - b.width, hIndex(h));
  const int above = offset(height - rows, vIndex(v));
  const int below = std::max(0, height - rows - above);
  std::string out;
  out.reserve(block.size() +
              static_cast<std::size_t>(std::max(height, rows)) * (static_cast<std::size_t>(cols) + 1));
  bool first = true;
  auto blankLine = [&] {
    if (!first) out.push_back('\n');
    first = false;
    appendBlanks(out, cols);
  };
  for (int i = 0; i < above; ++i) blankLine();
  for (int i = 0; i < rows; ++i) {
    if (!first) out.push_back('\n');
    first = false;
    appendBlanks(out, left);
    out.append(b.lines[static_cast<std::size_t>(i)]);
    appendBlanks(out, cols - left - b.cells[static_cast<std::size_t>(i)]);
  }
  for (int i = 0; i < below; ++i) blankLine();
  return out;
}

}  // namespace tui
