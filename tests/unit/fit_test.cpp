/*
 * Checks how text is cut, wrapped, indented and padded to fit a terminal column, comparing results
 * with the exact bytes wanted. Two units run through it: truncate, wrapLine, wrapIndent,
 * indentLines and padLine count terminal cells, where 漢 takes two and an escape sequence none,
 * while clipLine and wrapPlain count characters. The larger tests walk a table and name the
 * running case with SCOPED_TRACE, so a failure says which row broke.
 */
#include "ui/text/fit.h"

#include <gtest/gtest.h>

#include "tui/text.h"
#include "ui/theme/theme.h"

namespace ui {
namespace {

using Lines = std::vector<std::string>;
const std::string kRed = "\x1b[31m", kReset = "\x1b[0m";

TEST(Truncate, Cases) {
  struct Case {
    const char* name;
    std::string text;
    int cells;
    std::string want;
  };
  // The ellipsis uses one of the cells: "hello" at 4 keeps three letters. A wide character that
  // would cross the limit is left out, so "漢字漢" at 4 gives 2 + 1 = 3 cells. In "widest line
  // measured" the longest line (6) decides that a cut is needed, but the cut counts from the start
  // of the text: ab, a and … make 4. A colour sequence in the input brings a reset after the
  // ellipsis even when the cut dropped it; the "]0;" sequence does not.
  const Case cases[] = {
      {"zero width", "hello", 0, ""},
      {"negative width", "hello", -3, ""},
      {"fits", "hello", 5, "hello"},
      {"cut", "hello", 4, "hel…"},
      {"ellipsis alone", "hello", 1, "…"},
      {"wide not split", "漢字漢", 4, "漢…"},
      {"coloured fits unchanged", kRed + "hi" + kReset, 2, kRed + "hi" + kReset},
      {"coloured cut resets", kRed + "hello" + kReset, 3, kRed + "he…" + kReset},
      {"escape after cut dropped", "abc" + kRed + "def", 3, "ab…" + kReset},
      {"other escapes: no reset", "abcd\x1b]0;t\x07", 3, "ab…"},
      {"widest line measured", "ab\nabcdef", 4, "ab\na…"},
      {"combining kept with base", "e\u0301e\u0301e\u0301", 2, "e\u0301…"},
      {"emoji presentation counts two", "\u2764\uFE0F\u2764\uFE0F", 3, "\u2764\uFE0F…"},
      {"invalid utf8 replaced",
       "a\xff\xfe"
       "bcd",
       3, "a\uFFFD…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate(c.text, c.cells), c.want);
  }
}

// A cut line is never wider than asked, whatever it holds.
TEST(Truncate, NeverWiderThanAsked) {
  const std::string texts[] = {
      "plain ascii text that is long",
      "漢字漢字漢字漢字",
      "a漢b字c漢d字",
      "e\u0301\u0302x\u0301y\u0301z\u0301 marks",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467 family \U0001F1E9\U0001F1EA flag",
      "\u2764\uFE0F\u2764\uFE0F\u2764\uFE0F hearts",
      kRed + "colour" + kReset + " \x1b[1mbold\x1b[0m \x1b]8;;x\x07link",
      "bad \xff\xfe\xc3 utf8 \xe2\x82 end",
      "tab\there\x01\x7f controls",
      "line one\nline two is longer\n",
  };
  for (const std::string& t : texts) {
    for (int w = 1; w <= 24; ++w) {
      SCOPED_TRACE(::testing::PrintToString(t) + " @" + std::to_string(w));
      const std::string cut = truncate(t, w);
      EXPECT_LE(tui::width(cut), w);
      // Text that already fits comes back untouched, bad bytes included, so valid UTF-8 is asked
      // only of a result that differs from its input.
      EXPECT_TRUE(tui::isValidUtf8(cut) || cut == t);
    }
  }
}

TEST(EscapeEnd, Cases) {
  struct Case {
    const char* name;
    std::u32string chars;
    std::size_t i, want;
  };
  // The result is the index just past the sequence: in the first case ESC is at 1 and its final m
  // at 5, which gives 6. An unterminated sequence runs to the end of the text. The literal before
  // "7x" is split because a hex escape takes in all hex digits that follow it.
  const Case cases[] = {
      {"control sequence", U"a\x1b[31mb", 1, 6},
      {"osc with bel", U"\x1b]0;title\x07x", 0, 10},
      {"osc with st", U"\x1b]0;t\x1b\\x", 0, 7},
      {"two characters",
       U"\x1b"
       U"7x",
       0, 2},
      {"lone at end", U"ab\x1b", 2, 3},
      {"unterminated csi", U"\x1b[31", 0, 4},
      {"unterminated osc", U"\x1b]0;t", 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeEnd(c.chars, c.i), c.want);
  }
}

TEST(WrapLine, Cases) {
  struct Case {
    const char* name;
    std::string line;
    int cells;
    Lines want;
  };
  // A line that fits keeps its blanks; one that must wrap loses leading blanks and has each run
  // reduced to one space. A word wider than the line starts on a fresh line and is broken there,
  // and its last piece can take more words: "ij" + space + "k" fills 4. A piece that ends exactly
  // at the limit leaves no empty line behind, but a line of nothing but blanks that is too wide
  // still yields one empty line.
  const Case cases[] = {
      {"fits keeps spacing", "  a\t b", 8, {"  a\t b"}},
      {"collapses when wrapped", "  aa   bb  cc ", 5, {"aa bb", "cc"}},
      {"long word by chars", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"rest continued", "abcdefghij k", 4, {"abcd", "efgh", "ij k"}},
      {"exact multiple", "abcdefgh x", 4, {"abcd", "efgh", "x"}},
      {"word exactly filling the line stays on it", "ab cd ef", 5, {"ab cd", "ef"}},
      {"buffer flushed first", "ab cdefgh", 4, {"ab", "cdef", "gh"}},
      {"only blanks that fit", "    ", 4, {"    "}},
      {"only blanks wider", "        \t  ", 4, {""}},
      {"escape never split", kRed + "abcdef" + kReset, 4, {kRed + "abcd", "ef" + kReset}},
      {"wide words", "漢字 漢字 漢字", 5, {"漢字", "漢字", "漢字"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapLine(c.line, c.cells), c.want);
  }
}

TEST(WrapIndent, Cases) {
  struct Case {
    const char* name;
    std::string text;
    int cells;
    std::string want;
  };
  // The indent comes on top of the width, so "aaaa" at 4 makes a line of 6 cells. An empty line,
  // also the one after a trailing newline, still gets its indent.
  const Case cases[] = {
      {"empty line keeps indent", "a\n\nb", 10, "  a\n  \n  b"},
      {"trailing newline", "a\n", 10, "  a\n  "},
      {"wraps each line", "aaaa bbbb\ncc", 4, "  aaaa\n  bbbb\n  cc"},
      {"zero width wraps at 4", "aaaa bbbb", 0, "  aaaa\n  bbbb"},
      {"negative width wraps at 4", "abcdefgh", -7, "  abcd\n  efgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapIndent(c.text, c.cells, "  "), c.want);
  }
  EXPECT_EQ(wrapRest("head", 10, "  "), "");
  // The rest keeps the newline that ended the first line, so it can be appended straight to
  // firstLine's result; without a newline the rest is empty.
  EXPECT_EQ(wrapRest("head\nbody\n", 10, "> "), "\n> body\n> ");
  EXPECT_EQ(firstLine("head\nbody"), "head");
  EXPECT_EQ(firstLine(" no break "), " no break ");
}

TEST(OneLine, CollapsesWhiteSpace) {
  EXPECT_EQ(oneLine("  a\n\tb  c "), "a b c");
  // A carriage return with its newline gives one space, and a no-break space counts as a blank.
  EXPECT_EQ(oneLine("x\r\ny\u00A0z"), "x y z");
  EXPECT_EQ(oneLine(" \n\t"), "");
}

TEST(IndentLines, CutsEveryLine) {
  // The limit covers the text without its prefix: "abc…" is 4 cells and "> " adds two more.
  EXPECT_EQ(indentLines("abcdef\nab", "> ", 4), "> abc…\n> ab");
  EXPECT_EQ(indentLines("abcdef", "", 1), "abc…");  // raised to 4
}

TEST(ClipLines, KeepsTheTail) {
  auto numbered = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "\n" : "") + std::to_string(i);
    return s;
  };
  const std::string exact = numbered(200);
  EXPECT_EQ(clipLines(exact, 200), exact);
  const std::string clipped = clipLines(numbered(203), 200);
  const std::string note = styleMuted.render("… 3 earlier lines");
  ASSERT_TRUE(clipped.starts_with(note + "\n4\n5\n")) << clipped.substr(0, 80);
  EXPECT_TRUE(clipped.ends_with("\n203"));
  // The note comes in addition to the 200 lines kept, hence 201.
  EXPECT_EQ(tui::splitLines(clipped).size(), 201u);
  EXPECT_EQ(clipLines("a\nb", 1), styleMuted.render("… 1 earlier lines") + "\nb");
  // With a limit of 0 both lines go, yet the newline after the note stays.
  EXPECT_EQ(clipLines("a\nb", 0), styleMuted.render("… 2 earlier lines") + "\n");
}

TEST(PadLine, PadsNeverCuts) {
  EXPECT_EQ(padLine("ab", 4), "ab  ");
  // 漢 fills two cells, so one blank is added, and it goes after the reset, outside the colour.
  EXPECT_EQ(padLine(kRed + "漢" + kReset, 3), kRed + "漢" + kReset + " ");
  EXPECT_EQ(padLine("abcdef", 3), "abcdef");
}

TEST(ClipLine, Cases) {
  struct Case {
    std::string text;
    int chars;
    std::string want;
  };
  // Blanks at the ends go before counting, so " abc " fits 3. The ellipsis is counted, but at
  // least one character stays before it: limits 1 and 0 both give "a…", which is two characters.
  const Case cases[] = {
      {" abc ", 3, "abc"}, {"abcdef", 4, "abc…"},    {"abcdef", 1, "a…"},
      {"abcdef", 0, "a…"}, {"漢字漢字", 3, "漢字…"}, {"\t\n", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.chars));
    EXPECT_EQ(clipLine(c.text, c.chars), c.want);
  }
}

TEST(WrapPlain, Cases) {
  struct Case {
    const char* name;
    std::string text;
    int chars;
    Lines want;
  };
  // Unlike wrapLine, a word longer than the line is kept whole, and blank text gives no lines at
  // all. The last case holds 4 + 1 + 4 = 9 characters and fits 9, though it fills 17 cells.
  const Case cases[] = {
      {"blank", " \n\t ", 10, {}},
      {"raised to 8", "aaa bbb ccc", 3, {"aaa bbb", "ccc"}},
      {"blank lines vanish", "a\n\nb", 10, {"a", "b"}},
      {"long word whole", "x " + std::string(20, 'w') + " y", 10, {"x", std::string(20, 'w'), "y"}},
      {"word exactly filling the line stays on it", "aaaa bbb cc", 8, {"aaaa bbb", "cc"}},
      {"counts chars not cells", "漢字漢字 漢字漢字", 9, {"漢字漢字 漢字漢字"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapPlain(c.text, c.chars), c.want);
  }
}

}  // namespace
}  // namespace ui
