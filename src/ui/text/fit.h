#pragma once
// Fitting text into a number of terminal cells: cutting with an ellipsis, word wrapping under
// an indent, keeping the tail of a block, flattening to one line.
//
// Two units: "cells" (display width as tui::width measures it: escapes count nothing, wide
// characters two) and "chars" (Unicode code points). Each function says which it uses.
// All functions are pure and never fail.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// text cut to at most `cells` cells, ending in "…" when cut (plus ESC[0m when the text holds a
// control sequence, so an open colour does not leak). Text that fits is returned unchanged.
std::string truncate(std::string_view text, int cells);
// Index just past the escape sequence that starts at chars[i] (chars[i] is ESC).
std::size_t escapeEnd(std::u32string_view chars, std::size_t i);
// One line word-wrapped to `cells`; words longer than that are broken every `cells` chars.
// A line that fits comes back unchanged. Meant for cells >= 1.
std::vector<std::string> wrapLine(std::string_view line, int cells);
// A row of a wrapped line, and what it depends on.
struct WrapRow {
  std::string text;
  std::size_t next;     // where the following row starts in the line; line size + 1 after the last
  std::size_t settled;  // the row stays as it is when the line grows, once its bytes up to and
                        // including this offset stay as they are
};
// wrapLine's rows with where each one comes from. With `rest`, the line is what follows a row
// break of a longer line that did not fit: it is never kept whole, and nothing gives no row.
std::vector<WrapRow> wrapRows(std::string_view line, int cells, bool rest);
// Every line wrapped to max(cells, 4) and prefixed with indent; the indent is not counted.
std::string wrapIndent(std::string_view text, int cells, std::string_view indent);
// "\n" + wrapIndent(everything after the first line), or "" for a one-line text.
std::string wrapRest(std::string_view text, int cells, std::string_view indent);
// The text before the first "\n" (the whole text when there is none).
std::string firstLine(std::string_view text);
// White space runs (newlines included) collapsed to single blanks, ends trimmed.
std::string oneLine(std::string_view text);
// Every line cut by truncate to max(cells, 4) and prefixed with indent.
std::string indentLines(std::string_view text, std::string_view indent, int cells);
// The last `count` lines, preceded by a muted "… N earlier lines" note when lines were dropped.
std::string clipLines(std::string_view text, int count);
// line padded with blanks to `cells`; never cut.
std::string padLine(std::string_view line, int cells);
// padLine, after a reset (ESC[0m) when the line holds an escape sequence and does not end with
// one, so a colour left open tints neither the padding nor what follows.
std::string padStyledLine(std::string_view line, int cells);
// Trimmed text cut to `chars` code points with "…" (at least one char kept before it).
std::string clipLine(std::string_view text, int chars);
// Trimmed text word-wrapped by char count at max(chars, 8); blank lines vanish, long words
// are never broken.
std::vector<std::string> wrapPlain(std::string_view text, int chars);

}  // namespace ui
