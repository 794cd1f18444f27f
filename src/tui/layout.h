#pragma once
// Arranging rendered blocks (lines separated by "\n") side by side, stacked, or placed in a
// larger area. Widths are display cells (escape sequences count nothing).
#include <string>
#include <string_view>
#include <vector>

namespace tui {

enum class VAlign { Top, Center, Bottom };
enum class HAlign { Left, Center, Right };

// Blocks side by side; shorter blocks get blank lines (above/below per the alignment) and
// every block's lines are padded to that block's width.
std::string joinHorizontal(VAlign align, const std::vector<std::string>& blocks);
// Blocks stacked, left-aligned; shorter lines are padded with blanks to the widest line.
std::string joinVertical(const std::vector<std::string>& blocks);
// block placed inside a width x height area filled with blanks. A block larger than the area
// is left as it is in that direction.
std::string place(int width, int height, HAlign h, VAlign v, std::string_view block);
// Widest line of a block in cells.
int blockWidth(std::string_view block);
// Lines in a block ("" is one line).
int blockHeight(std::string_view block);

}  // namespace tui
