// tui::Style::render on arbitrary text and styles: the block is a rectangle. With a width set
// every line is exactly that wide (or border + padding + one cell when the width is smaller);
// without one every line is as wide as the widest; a height is a minimum line count.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tui/style.h"
#include "tui/text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view out) {
  std::fprintf(stderr, "style_fuzz: %s\n  text: ", what);
  for (unsigned char c : text) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n  out:  ");
  for (unsigned char c : out) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

tui::Color color(FuzzedDataProvider& fdp) {
  return tui::Color{fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>(),
                    fdp.ConsumeIntegral<uint8_t>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  tui::Style st;
  const uint8_t flags = fdp.ConsumeIntegral<uint8_t>();
  if (flags & 1) st = st.foreground(color(fdp));
  if (flags & 2) st = st.background(color(fdp));
  st = st.bold(flags & 4).faint(flags & 8).underline(flags & 16);
  if (flags & 32)
    st = st.border((flags & 64) ? tui::Border::Rounded : tui::Border::Square,
                   (flags & 128) ? std::optional<tui::Color>(color(fdp)) : std::nullopt);
  st = st.padding(fdp.ConsumeIntegralInRange<int>(-1, 3), fdp.ConsumeIntegralInRange<int>(-1, 4),
                  fdp.ConsumeIntegralInRange<int>(-1, 3), fdp.ConsumeIntegralInRange<int>(-1, 4));
  st = st.width(fdp.ConsumeIntegralInRange<int>(-2, 60));
  st = st.height(fdp.ConsumeIntegralInRange<int>(-1, 12));
  const std::string text = fdp.ConsumeRemainingBytesAsString();

  const std::string out = st.render(text);
  const auto lines = tui::splitLines(out);
  const int want =
      st.getWidth() > 0 ? std::max(st.getWidth(), st.horizontalFrame() + 1) : tui::width(lines.front());
  for (std::string_view line : lines)
    if (tui::width(line) != want) fail("a line of the block has the wrong width", text, out);
  if (st.getHeight() > 0 && static_cast<int>(lines.size()) < st.getHeight())
    fail("fewer lines than the height", text, out);
  // The style's own attributes are closed on every line: nothing leaks past the block.
  if (const std::string open = st.sgr(); !open.empty())
    for (std::string_view line : lines)
      if (const std::size_t at = line.rfind(open);
          at != std::string_view::npos && line.find("\x1b[0m", at) == std::string_view::npos)
        fail("a styled line is not reset", text, out);
  return 0;
}
