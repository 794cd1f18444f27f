/*
 * Exercises a scrolling text window: how content splits into lines, how the offset stays in range
 * when scrolling or when content and height change, and how the visible rows are drawn. The table
 * tests build a fresh viewport for each row, so no offset carries over. Widths are measured in
 * terminal cells and not in bytes, so wide characters, combining marks and style sequences are
 * counted as they appear on screen.
 */
#include "tui/viewport.h"

#include <gtest/gtest.h>

#include "tui/text.h"

namespace {

// Leaves out the final newline, because that would add an empty last line: numbered(10) is exactly
// ten lines, "0" to "9".
std::string numbered(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += "\n";
    s += std::to_string(i);
  }
  return s;
}

TEST(Viewport, ContentSplitsIntoLines) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {""}},
      {"one", "abc", {"abc"}},
      {"trailing newline", "a\n", {"a", ""}},
      {"blank middle", "a\n\nb", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tui::Viewport vp(5, 2);
    // Empty content still counts as one empty line, so the total here is 1 and not 0.
    vp.setContent(c.content);
    ASSERT_EQ(vp.totalLines(), static_cast<int>(c.lines.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(vp.lineAt(static_cast<int>(i)), c.lines[i]);
  }
}

TEST(Viewport, ReplaceTailKeepsTheLeadingLines) {
  struct Case {
    const char* name;
    std::size_t keep;
    std::vector<std::string> tail;
    std::vector<std::string> lines;
  } cases[] = {
      {"changed end", 2, {"x", "y"}, {"0", "1", "x", "y"}},
      {"nothing kept", 0, {"x"}, {"x"}},
      {"nothing left", 0, {}, {""}},
      {"keep past the end", 9, {"x"}, {"0", "1", "2", "3", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tui::Viewport vp(5, 2);
    vp.setContent(numbered(4));
    // Four lines in two rows put the offset at 2. A shorter tail then has to pull it back: with
    // one line left, the largest offset is 0.
    vp.gotoBottom();
    // A keep count past the end keeps what there is, so 9 of four lines appends after "3".
    // Removing everything leaves one empty line.
    vp.replaceTail(c.keep, c.tail);
    ASSERT_EQ(vp.totalLines(), static_cast<int>(c.lines.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(vp.lineAt(static_cast<int>(i)), c.lines[i]);
    EXPECT_LE(vp.yOffset(), vp.maxYOffset());
  }
}

TEST(Viewport, OffsetStaysInRange) {
  // 10 lines in a 4-row window: offsets 0..6.
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*op)(tui::Viewport&);
    int start, want;
  } cases[] = {
      {"down", [](tui::Viewport& v) { v.scrollDown(2); }, 0, 2},
      {"down past end", [](tui::Viewport& v) { v.scrollDown(100); }, 5, 6},
      {"down huge", [](tui::Viewport& v) { v.scrollDown(2147483647); }, 5, 6},
      {"up past top", [](tui::Viewport& v) { v.scrollUp(100); }, 3, 0},
      {"negative is no-op", [](tui::Viewport& v) { v.scrollDown(-3); }, 3, 3},
      {"page down", [](tui::Viewport& v) { v.pageDown(); }, 1, 5},
      {"page up", [](tui::Viewport& v) { v.pageUp(); }, 5, 1},
      {"top", [](tui::Viewport& v) { v.gotoTop(); }, 4, 0},
      {"bottom", [](tui::Viewport& v) { v.gotoBottom(); }, 0, 6},
      {"set beyond", [](tui::Viewport& v) { v.setYOffset(99); }, 0, 6},
      {"set negative", [](tui::Viewport& v) { v.setYOffset(-1); }, 2, 0},
      {"content shrinks", [](tui::Viewport& v) { v.setContent(numbered(6)); }, 6, 2},
      {"content fits", [](tui::Viewport& v) { v.setContent("a\nb"); }, 6, 0},
      {"window grows", [](tui::Viewport& v) { v.setHeight(8); }, 6, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tui::Viewport vp(10, 4);
    vp.setContent(numbered(10));
    vp.setYOffset(c.start);
    // A start outside 0..6 would be clamped, and the row would silently test another starting
    // point.
    ASSERT_EQ(vp.yOffset(), c.start);
    // The huge scroll passes the largest int, so adding it to offset 5 before clamping would
    // overflow.
    c.op(vp);
    EXPECT_EQ(vp.yOffset(), c.want);
    EXPECT_EQ(vp.atTop(), c.want == 0);
    // The limit is read after the operation because some rows change it: 10 lines in 8 rows, or 6
    // lines in 4 rows, leave a largest offset of 2.
    EXPECT_EQ(vp.atBottom(), c.want == vp.maxYOffset());
  }
}

TEST(Viewport, ShortContentIsAtTopAndBottom) {
  tui::Viewport vp(4, 5);
  vp.setContent("a\nb");
  EXPECT_TRUE(vp.atTop());
  EXPECT_TRUE(vp.atBottom());
  // Counts the content lines on screen, while view() still fills all five rows.
  EXPECT_EQ(vp.visibleLines(), 2);
  EXPECT_EQ(vp.view(), "a   \nb   \n    \n    \n    ");
}

TEST(Viewport, ViewShowsTheWindowPaddedToWidth) {
  tui::Viewport vp(3, 2);
  vp.setContent(numbered(12));
  // Twelve lines in two rows allow offsets up to 10, so the second scroll, by one, reaches the end
  // exactly.
  vp.scrollDown(9);
  EXPECT_EQ(vp.view(), "9  \n10 ");
  vp.scrollDown(1);
  EXPECT_EQ(vp.view(), "10 \n11 ");
  EXPECT_EQ(vp.visibleLines(), 2);
}

TEST(Viewport, FitLineCutsByCells) {
  struct Case {
    const char* name;
    std::string line;
    int cells;
    std::string want;
  } cases[] = {
      {"pad", "ab", 4, "ab  "},
      {"exact", "abcd", 4, "abcd"},
      {"cut", "abcdef", 4, "abcd"},
      {"wide not split", "日本語", 5, "日本 "},
      {"combining kept", "e\xCC\x81xyz", 2, "e\xCC\x81x"},
      {"styled fits", "\x1B[31mab\x1B[0m", 3, "\x1B[31mab\x1B[0m "},
      {"styled cut gets reset", "\x1B[31mabcdef\x1B[0m", 3, "\x1B[31mabc\x1B[0m"},
      {"open style closed before padding", "\x1B[41mab", 4, "\x1B[41mab\x1B[0m  "},
      {"zero width", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A wide character that would cross the edge is replaced by a space, so three of them in 5
    // cells give two and a space. A combining mark takes no cell and stays with its letter. An
    // open style is reset before the padding, or its background would colour the added spaces.
    const std::string got = tui::fitLine(c.line, c.cells);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(tui::width(got), c.cells);
  }
}

TEST(Viewport, EveryRowHasTheWidth) {
  tui::Viewport vp(7, 3);
  // Covers a styled line that must be cut, a short one to pad, and four emoji of two cells each:
  // three take 6 cells and a space fills the seventh.
  vp.setContent("\x1B[1m粗体文字 long text\x1B[0m\nplain\n🙂🙂🙂🙂");
  const std::string view = vp.view();
  for (std::string_view row : tui::splitLines(view)) EXPECT_EQ(tui::width(row), 7) << row;
}

}  // namespace
