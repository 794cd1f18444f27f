// The text-fitting functions on arbitrary text and widths: what they cut or wrap is never
// wider than asked, text that fits comes back unchanged, clipping keeps the tail.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tui/text.h"
#include "ui/text/fit.h"

namespace {

// Each check ends here on a broken rule. The text is printed as hex escapes because it may hold
// control bytes or invalid UTF-8; the abort makes libFuzzer report a crash and keep the input.
[[noreturn]] void fail(const char* what, std::string_view text, int cells) {
  std::fprintf(stderr, "fit_fuzz: %s (cells %d)\n", what, cells);
  std::fprintf(stderr, "  text: ");
  for (unsigned char c : text) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void checkTruncate(std::string_view text, int cells) {
  const std::string out = ui::truncate(text, cells);
  // A negative width counts as 0, so cells = -4 demands a result of zero width.
  if (tui::width(out) > std::max(cells, 0)) fail("truncate: result wider than asked", text, cells);
  if (cells >= 1 && tui::width(text) <= cells) {
    if (out != text) fail("truncate: text that fits was changed", text, cells);
  } else if (cells >= 1) {
    // Only cut text must be valid UTF-8: text that fits has to come back byte for byte, even when
    // its bytes are invalid.
    if (!tui::isValidUtf8(out)) fail("truncate: cut text is not valid UTF-8", text, cells);
    if (out.find("…") == std::string::npos) fail("truncate: cut without an ellipsis", text, cells);
  }
}

void checkWrapIndent(std::string_view text, int cells) {
  // Widths below 4 are held to 4, and the indent is not counted: cells = 2 still allows 2 + 4 = 6
  // cells in all.
  const int limit = std::max(cells, 4);
  const std::string_view indent = "  ";
  const std::string out = ui::wrapIndent(text, cells, indent);
  for (std::string_view line : tui::splitLines(out)) {
    if (!line.starts_with(indent)) fail("wrapIndent: line without the indent", text, cells);
    if (tui::width(line.substr(indent.size())) > limit)
      fail("wrapIndent: line wider than asked", text, cells);
  }
}

void checkIndentLines(std::string_view text, int cells) {
  const int limit = std::max(cells, 4);
  const std::string out = ui::indentLines(text, "> ", cells);
  const auto lines = tui::splitLines(out);
  // Equal counts mean that long lines are cut, not wrapped onto new ones.
  if (lines.size() != tui::splitLines(text).size()) fail("indentLines: line count changed", text, cells);
  for (std::string_view line : lines)
    if (!line.starts_with("> ") || tui::width(line.substr(2)) > limit)
      fail("indentLines: line wider than asked", text, cells);
}

void checkWrapPlain(std::string_view text, int chars) {
  // The maximum is taken before the cast; a negative chars would otherwise become a huge limit and
  // the length test could not fail.
  const std::size_t limit = static_cast<std::size_t>(std::max(chars, 8));
  // Text with an ESC byte skips the length test only.
  const bool plain = text.find('\x1b') == std::string_view::npos;
  for (const std::string& line : ui::wrapPlain(text, chars)) {
    if (line.empty()) fail("wrapPlain: empty line", text, chars);
    if (line.find('\n') != std::string::npos) fail("wrapPlain: line break inside a line", text, chars);
    // Only a single word (which is never broken) may be longer than the limit.
    if (plain && tui::charCount(line) > limit && line.find(' ') != std::string::npos)
      fail("wrapPlain: several words longer than the limit", text, chars);
  }
}

void checkClipLines(std::string_view text, int count) {
  // Clamped first, since the casts below would turn a negative count into a huge one.
  count = std::max(count, 0);
  const std::string out = ui::clipLines(text, count);
  const auto in = tui::splitLines(text);
  if (in.size() <= static_cast<std::size_t>(count)) {
    if (out != text) fail("clipLines: short text was changed", text, count);
    return;
  }
  const auto kept = tui::splitLines(out);
  if (count == 0) {  // the note alone, ending in its line break
    if (kept.size() != 2 || !kept[1].empty()) fail("clipLines: more than the note", text, count);
    return;
  }
  if (kept.size() != static_cast<std::size_t>(count) + 1) fail("clipLines: wrong line count", text, count);
  // Index 0 is the note, so the tail starts at 1. With 5 lines in and count 2, kept has 3 lines:
  // kept[1] must equal in[3] and kept[2] in[4].
  for (std::size_t i = 1; i < kept.size(); ++i)
    if (kept[i] != in[in.size() - kept.size() + i]) fail("clipLines: tail not kept", text, count);
}

void checkClipLine(std::string_view text, int chars) {
  const std::string out = ui::clipLine(text, chars);
  // The limit is in characters, not cells, and never below 2.
  if (tui::charCount(out) > static_cast<std::size_t>(std::max(chars, 2)))
    fail("clipLine: longer than asked", text, chars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  // The range reaches below zero to exercise the minimums of 4, 8 and 2. Empty input gives -4 and
  // an empty text.
  const int cells = fdp.ConsumeIntegralInRange<int>(-4, 80);
  const std::string text = fdp.ConsumeRemainingBytesAsString();
  checkTruncate(text, cells);
  checkWrapIndent(text, cells);
  checkIndentLines(text, cells);
  checkWrapPlain(text, cells);
  checkClipLines(text, cells);
  checkClipLine(text, cells);
  (void)ui::oneLine(text);
  (void)ui::padLine(text, cells);
  (void)ui::wrapRest(text, cells, "  ");
  return 0;
}
