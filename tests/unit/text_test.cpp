#include "tui/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Width) {
  struct Case {
    const char* name;
    std::string in;
    int want;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"wide", "日本語", 6},
      {"combining", "e\xCC\x81", 1},
      {"emoji", "\xF0\x9F\x98\x80", 2},
      {"zwj family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 2},
      {"flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},
      {"vs16", "\xE2\x9D\xA4\xEF\xB8\x8F", 2},
      {"sgr", "\x1B[31mred\x1B[0m", 3},
      {"osc", "\x1B]0;title\x07x", 1},
      {"widest line", "ab\nabcd\nc", 4},
      {"invalid utf8",
       "a\xFF"
       "b",
       3},
      {"truncated seq", "a\xE6\x97", 2},
      {"ellipsis", "…", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tui::width(c.in), c.want);
  }
}

// Graphemes whose extending characters include a spacing vowel that is a letter of width 1:
// the cells xterm, kitty and VTE advance for each (they add the vowel's own width), and
// graphemes of the same scripts with only non-spacing marks, which stay one cell.
TEST(Text, SpacingVowelsCountAsTerminalsAdvance) {
  struct Case {
    const char* name;
    std::string in;
    int terminals;  // xterm, kitty and VTE agree
  } cases[] = {
      {"thai ko kai + sara am", "กำ", 2},
      {"thai no nu + mai tho + sara am", "น้ำ", 2},
      {"lao ko + am", "ກຳ", 2},
      {"thai sara am then a space and y", "กำ y", 4},
      {"thai ko kai + mai han akat", "กั", 1},
      {"thai ko kai + mai ek", "ก่", 1},
      {"thai sara aa is a letter of its own", "กา", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tui::width(c.in), c.terminals);
  }
  // The cursor is still placed after these explicitly: other terminals may count otherwise.
  EXPECT_TRUE(tui::widthDisputed("กำ"));
  EXPECT_FALSE(tui::widthDisputed("กั"));
}

TEST(Text, ValidUtf8ReplacesInvalid) {
  EXPECT_EQ(tui::validUtf8("a\xFF"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(tui::validUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(tui::validUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(tui::validUtf8("ok é"), "ok é");
  EXPECT_EQ(tui::charCount("aé日"), 3u);
}

TEST(Text, EscapeExtent) {
  struct Case {
    std::string in;
    std::size_t want;
  } cases[] = {
      {"\x1B[31m", 5},
      {"\x1B]0;t\x07", 6},
      {"\x1B]0;t\x1B\\", 7},
      {"\x1B", 1},
      {"\x1B[31", 4},
      {"\x1B"
       "c",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(1));
    EXPECT_EQ(tui::escapeBytes(c.in, 0), c.want);
    EXPECT_EQ(tui::escapeEndChars(tui::toChars(c.in), 0), tui::charCount(c.in.substr(0, c.want)));
  }
}

TEST(Text, SegmentsAndLines) {
  std::string seen;
  tui::forEachSegment("a\x1B[1m日\n", [&](const tui::Segment& s) {
    seen += s.kind == tui::Segment::Escape    ? "E"
            : s.kind == tui::Segment::Newline ? "N"
                                              : std::to_string(s.cells);
    return true;
  });
  EXPECT_EQ(seen, "1E2N");
  EXPECT_EQ(tui::splitLines("a\n").size(), 2u);
  EXPECT_EQ(tui::splitLines("").size(), 1u);
  EXPECT_EQ(tui::stripEscapes("\x1B[1mbold\x1B[0m"), "bold");
}

}  // namespace
