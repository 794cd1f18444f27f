#include "ui/find/find.h"

#include <gtest/gtest.h>

#include "tui/text.h"

namespace {

using ui::FindMatch;

TEST(TranscriptFind, SmartCaseOverShownText) {
  const std::vector<std::string> lines = {
      "Hello \x1b[31mWor\x1b[0mld",  // a match across a colour change
      "hello hello",
      "HELLO",
      "",
      "\x1b]8;;x\x07link\x1b]8;;\x07 hello",  // a stray sequence is not text
  };
  struct Case {
    const char* name;
    const char* query;
    std::vector<FindMatch> want;
  };
  const Case cases[] = {
      {"lower case ignores case", "hello", {{0, 0, 5}, {1, 0, 5}, {1, 6, 5}, {2, 0, 5}, {4, 5, 5}}},
      {"upper case matches exactly", "Hello", {{0, 0, 5}}},
      {"all capitals", "HELLO", {{2, 0, 5}}},
      {"across styles", "world", {{0, 6, 5}}},
      {"exact across styles", "World", {{0, 6, 5}}},
      {"exact miss", "WOrld", {}},
      {"no overlap", "ll", {{0, 2, 2}, {1, 2, 2}, {1, 8, 2}, {2, 2, 2}, {4, 7, 2}}},
      {"empty", "", {}},
      {"escape bytes are not searched", "8;;", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::TranscriptFind f;
    f.index(lines, 0);
    f.search(c.query);
    EXPECT_EQ(f.matches(), c.want);
  }
}

// Typing narrows from the previous matches, and deleting widens again: the same answers as a
// fresh search each time.
TEST(TranscriptFind, NarrowingAndWideningAgreeWithAFreshSearch) {
  const std::vector<std::string> lines = {"abcabc", "abd", "xabc", "ABC", "bc"};
  ui::TranscriptFind typed;
  typed.index(lines, 0);
  for (const char* q : {"a", "ab", "abc", "ab", "b", "bc", "Bc", "B", "BC"}) {
    SCOPED_TRACE(q);
    typed.search(q);
    ui::TranscriptFind fresh;
    fresh.index(lines, 0);
    fresh.search(q);
    EXPECT_EQ(typed.matches(), fresh.matches());
  }
}

// A stream that grew or changed at its end is searched again from the first changed line.
TEST(TranscriptFind, ReindexingTheTailKeepsEarlierMatches) {
  std::vector<std::string> lines = {"one needle", "two", "needle three"};
  ui::TranscriptFind f;
  f.index(lines, 0);
  f.search("needle");
  ASSERT_EQ(f.matches().size(), 2u);
  lines[2] = "three";
  lines.push_back("needle needle");
  f.index(lines, 2);
  EXPECT_EQ(f.matches(), (std::vector<FindMatch>{{0, 4, 6}, {3, 0, 6}, {3, 7, 6}}));
}

// The oldest lines leave the stream's front: their matches go, the rest move up, and lines that
// arrive after are found, as a fresh search over what is left finds them.
TEST(TranscriptFind, DroppingTheFrontAgreesWithAFreshSearch) {
  struct Case {
    const char* name;
    std::size_t dropped;
    std::vector<std::string> added;
  };
  const std::vector<std::string> start = {"needle one", "two \x1b[1mneedle\x1b[0m", "three", "Needle four"};
  const Case cases[] = {
      {"none", 0, {"five needle"}},
      {"one", 1, {}},
      {"two, then more", 2, {"needle six", "seven"}},
      {"all", 4, {"needle eight"}},
      {"more than held", 9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* q : {"needle", "Needle"}) {
      SCOPED_TRACE(q);
      ui::TranscriptFind f;
      f.index(start, 0);
      f.search(q);
      std::vector<std::string> now(
          start.begin() + static_cast<std::ptrdiff_t>(std::min(c.dropped, start.size())), start.end());
      f.dropFront(c.dropped);
      const std::size_t kept = now.size();
      now.insert(now.end(), c.added.begin(), c.added.end());
      f.index(now, kept);
      ui::TranscriptFind fresh;
      fresh.index(now, 0);
      fresh.search(q);
      EXPECT_EQ(f.matches(), fresh.matches());
    }
  }
}

// The text a worker indexes from a copy is the one the loop would index.
TEST(TranscriptFind, ASnapshotIndexesLikeTheLines) {
  const std::vector<std::string> lines = {"a \x1b[31mRed\x1b[0m word", "",
                                          "\x1b]8;;x\x07link\x1b]8;;\x07 Tail"};
  ui::TranscriptFind loop, adopted;
  loop.index(lines, 0);
  adopted.adopt(ui::FindSnapshot::of(lines).index());
  for (const char* q : {"red", "Red", "tail", "link t", "word"}) {
    SCOPED_TRACE(q);
    loop.search(q);
    adopted.search(q);
    EXPECT_EQ(adopted.matches(), loop.matches());
    EXPECT_FALSE(adopted.matches().empty());
  }
}

TEST(TranscriptFind, HighlightMarksShownRangesAndResumesTheLineStyle) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<FindMatch> matches;
    int current;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "abcdef", {{0, 1, 2}}, -1, "a[M]bc\x1b[0mdef"},
      {"current", "abcdef", {{0, 1, 2}, {0, 4, 1}}, 1, "a[M]bc\x1b[0md[C]e\x1b[0mf"},
      {"at the end", "abc", {{0, 1, 2}}, 0, "a[C]bc\x1b[0m"},
      {"adjacent", "aaaa", {{0, 0, 2}, {0, 2, 2}}, -1, "[M]aa\x1b[0m[M]aa\x1b[0m"},
      {"the line's colour comes back", "\x1b[31mabc", {{0, 0, 1}}, -1, "\x1b[31m[M]a\x1b[0m\x1b[31mbc"},
      {"a style inside the match keeps the mark",
       "a\x1b[32mbc",
       {{0, 0, 2}},
       -1,
       "[M]a\x1b[32m[M]b\x1b[0m\x1b[32mc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::highlightLine(c.line, c.matches, c.current, "[M]", "[C]"), c.want);
    EXPECT_EQ(tui::stripEscapes(ui::highlightLine(c.line, c.matches, c.current, "", "")),
              tui::stripEscapes(c.line));
  }
}

}  // namespace
