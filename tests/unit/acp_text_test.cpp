// Cutting streams for the frames: character boundaries, whole lines, bounded buffers.
#include <gtest/gtest.h>

#include "acp/text.h"

TEST(AcpText, CutsNeverSplitACharacter) {
  struct Case {
    const char* name;
    std::string_view s;
    std::size_t bytes;
    std::string_view head, tail;
  } cases[] = {
      {"fits", "abc", 5, "abc", "abc"},
      {"ascii", "abcdef", 3, "abc", "def"},
      {"two-byte at the cut", "aé", 2, "a", "é"},  // "é" is 2 bytes: the head drops it, the tail keeps it
                                                   // whole
      {"four-byte", "x😀y", 4, "x", "y"},
      {"zero", "é", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acp::utf8Head(c.s, c.bytes), c.head);
    EXPECT_EQ(acp::utf8Tail(c.s, c.bytes), c.tail);
  }
}

TEST(AcpText, LineStreamHandsOnWholeLinesOnly) {
  acp::LineStream s;
  EXPECT_FALSE(s.feed("par"));
  EXPECT_EQ(s.feed("tial\nnext"), "partial");
  EXPECT_EQ(s.feed("\n\n"), "next\n");  // an empty line is a line too
  EXPECT_EQ(s.feed("a\nb\nc"), "a\nb");
  EXPECT_EQ(s.flush(), "c");
  EXPECT_EQ(s.flush(), "");
  // Output that never breaks a line still goes out, bounded, never inside a character.
  const std::string big = std::string(acp::LineStream::kMaxPartialBytes - 1, 'a') + "éb";
  auto piece = s.feed(big);
  ASSERT_TRUE(piece);
  EXPECT_EQ(*piece, std::string(acp::LineStream::kMaxPartialBytes - 1, 'a'));
  EXPECT_EQ(s.flush(), "éb");
}

TEST(AcpText, SplitterDropsAnOverlongLineAndGoesOn) {
  acp::LineSplitter split(8);
  std::vector<std::string> lines;
  auto take = [&](std::string_view l) { lines.emplace_back(l); };
  split.feed("short\r\nthis one is far too long", take);
  split.feed(" still\nok\n", take);
  split.feed("12345678\n123456789\n", take);
  EXPECT_EQ(lines, (std::vector<std::string>{"short", "ok", "12345678"}));
  EXPECT_EQ(split.dropped, 2u);
}

TEST(AcpText, TailKeepsTheLastBytesAndShowsWholeLines) {
  acp::Tail t(16);
  t.append("first line\nsecond line\nthird\n");
  EXPECT_EQ(t.lastLines(100), "third");  // only 16 bytes are kept: "cond line" was cut
  acp::Tail u(1024);
  u.append("alpha\nbeta\ngamma\n");
  EXPECT_EQ(u.lastLines(9), "gamma");
  EXPECT_EQ(u.lastLines(100), "alpha\nbeta\ngamma");
}

TEST(AcpText, JsonNestingIgnoresBracketsInStrings) {
  EXPECT_EQ(acp::jsonNesting(R"({"a":[1,{"b":"[[[["}]})"), 3u);
  EXPECT_EQ(acp::jsonNesting(R"({"a":"\"{"})"), 1u);
  EXPECT_EQ(acp::jsonNesting("[[[[]]]]"), 4u);
}
