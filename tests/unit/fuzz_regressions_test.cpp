// Faults the fuzzers found, each kept as the smallest input that showed it.
#include <gtest/gtest.h>

#include "core/protocol.h"
#include "tui/style.h"
#include "tui/text.h"
#include "ui/text/fit.h"
#include "ui/transcript/transcript.h"

namespace {

using Lines = std::vector<std::string>;

// A word too long for any line is broken by code points, but never into pieces wider than
// the line: wide characters count two cells.
TEST(FuzzRegressions, LongWideWordsBreakWithinTheWidth) {
  struct Case {
    const char* name;
    std::string line;
    int cells;
    Lines want;
  };
  const Case cases[] = {
      {"wide only", "漢字漢字漢字", 4, {"漢字", "漢字", "漢字"}},
      {"odd width", "漢字漢字漢", 5, {"漢字", "漢字", "漢"}},
      {"mixed", "ab漢字漢 x", 4, {"ab漢", "字漢", "x"}},
      {"narrow unchanged", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"wide in a one-cell column", "漢字", 1, {"漢", "字"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::wrapLine(c.line, c.cells), c.want);
  }
  // A paragraph without blanks, as Chinese or Japanese prose is written.
  const std::string prose = "\x1b[31m日本語のテキストは単語の間に空白を置かない\x1b[0m。";
  for (int cells : {4, 5, 9, 10}) {
    SCOPED_TRACE(cells);
    const std::string wrapped = ui::wrapIndent(prose, cells, "  ");
    for (std::string_view line : tui::splitLines(wrapped)) EXPECT_LE(tui::width(line), cells + 2);
  }
}

// The reader's error message quotes the bytes it stopped at; cut inside a replaced UTF-8
// sequence it used to hold invalid UTF-8.
TEST(FuzzRegressions, DecodeFrameErrorsAreValidUtf8) {
  const auto frame =
      core::decodeFrame("{\"V\":1,\"T\":\"usage\",\"input_tokens\":12\xb4\"output_tokens\":3}");
  ASSERT_FALSE(frame.has_value());
  EXPECT_TRUE(frame.error().text.starts_with("not a frame: ")) << frame.error().text;
  EXPECT_TRUE(tui::isValidUtf8(frame.error().text)) << frame.error().text;
}

// A colour carried onto continuation lines is kept to its latest sequences; the trimming cut
// at the first ESC it found, which may sit inside a sequence, and left a tail that showed as
// text and made continuation lines wider than the box.
TEST(FuzzRegressions, CarriedColourIsTrimmedToWholeSequences) {
  const std::string sgrWithEsc = "\x1b[" + std::string(300, '1') + "\x1b;2m";
  const std::string out = tui::Style().width(5).render(sgrWithEsc + "aaaa bbbb cccc");
  for (std::string_view line : tui::splitLines(out)) EXPECT_EQ(tui::width(line), 5);
}

// Every line of an entry fits the pane, however narrow: the pane cuts what is wider, and the
// cut-off end is never seen.
TEST(FuzzRegressions, EntryLinesFitANarrowPane) {
  for (int width : {8, 12, 20}) {
    SCOPED_TRACE(width);
    ui::Transcript t;
    t.addNotice("a first line far wider than any of these panes\nsecond", "warn");
    t.appendToken("a streaming reply");  // its label says it is still streaming
    const std::string out = t.render(width);
    for (const std::string_view line : tui::splitLines(out)) {
      EXPECT_LE(tui::width(line), width) << line;
    }
  }
}

}  // namespace
