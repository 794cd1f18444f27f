/*
 * Checks styled text rendering and block layout by comparing complete output strings, colour codes
 * and padding included. A Style is a value whose setters return changed copies; render() turns
 * text into a block by wrapping it to the width, filling each line, and adding padding and border.
 * The layout helpers then combine such blocks and rely on measuring cells rather than bytes, since
 * escapes take no room and wide characters take two cells. The property behind most cases is that
 * the lines of one block are equally wide.
 */
#include "tui/style.h"

#include <gtest/gtest.h>

#include "tui/text.h"

namespace tui {
namespace {

constexpr Color kRed = hex("#ff0000");
constexpr Color kBlue = hex("#0000ff");
// Evaluated by the compiler, so hex() must stay usable in constant expressions. The leading "#" is
// optional and capital digits are accepted.
static_assert(hex("#00f5d4") == Color{0x00, 0xf5, 0xd4});
static_assert(hex("C0CAF5") == Color{0xc0, 0xca, 0xf5});

// Copies each line into a string of its own. splitLines returns views into its input, and callers
// pass temporaries that are gone after the statement.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view l : splitLines(s)) out.emplace_back(l);
  return out;
}

// Without a width, lines are filled up to the longest one. A tab becomes four blanks, and a final
// newline opens one more line, which is filled as well.
TEST(Style, EmptyStyleEmitsNoEscapesButPads) {
  const Style s;
  EXPECT_EQ(s.render(""), "");
  EXPECT_EQ(s.render("a\nbbb"), "a  \nbbb");
  EXPECT_EQ(s.width(5).render("ab"), "ab   ");
  EXPECT_EQ(s.render("a\tb"), "a    b");
  EXPECT_EQ(s.render("x\n"), "x\n ");
}

// The blank that fills the short second line lies inside the styled run, unlike padding, which is
// drawn separately.
TEST(Style, AttributesCombineInOneSequenceAndEveryLineResets) {
  const Style s = Style{}.bold().faint().underline().foreground(kRed).background(kBlue);
  EXPECT_EQ(s.sgr(), "\x1b[1;2;4;38;2;255;0;0;48;2;0;0;255m");
  EXPECT_EQ(s.render("ab\nc"), s.sgr() + "ab\x1b[0m\n" + s.sgr() + "c \x1b[0m");
  EXPECT_EQ(Style{}.foreground(hex("#0a0b0c")).sgr(), "\x1b[38;2;10;11;12m");
}

// The width covers everything: 20 cells less 2 for the border and 2 for the padding leave 16. A
// seventeenth character therefore starts a second text row.
TEST(Style, SquareBoxOfWidth20WithPadding01Leaves16Cells) {
  const Style box = Style{}.padding(0, 1).border(Border::Square).width(20);
  const std::string sixteen(16, 'x');
  EXPECT_EQ(box.render(sixteen),
            "┌──────────────────┐\n"
            "│ xxxxxxxxxxxxxxxx │\n"
            "└──────────────────┘");
  const auto wrapped = lines(box.render(sixteen + "y"));
  ASSERT_EQ(wrapped.size(), 4u);
  EXPECT_EQ(wrapped[1], "│ " + sixteen + " │");
  EXPECT_EQ(wrapped[2], "│ y                │");
}

// A word that exactly fills the rest of a line stays on that line.
TEST(Style, WordExactlyFillingTheLineIsNotWrapped) {
  EXPECT_EQ(Style{}.width(8).render("abc defg hi"), "abc defg\nhi      ");
  EXPECT_EQ(Style{}.width(6).render("漢字 a b"), "漢字 a\nb     ");
}

// Each border piece opens and closes its own colour, so the red cannot run into the padding or the
// text. The inner width is 2 + 2 + 2 = 6 cells.
TEST(Style, RoundedBorderInItsColourWithVerticalPadding) {
  const Style box = Style{}.padding(1, 2).border(Border::Rounded, kRed);
  const std::string c = "\x1b[38;2;255;0;0m", r = "\x1b[0m";
  EXPECT_EQ(box.render("hi"), c + "╭──────╮" + r + "\n" +                        //
                                  c + "│" + r + "      " + c + "│" + r + "\n" +  //
                                  c + "│" + r + "  hi  " + c + "│" + r + "\n" +  //
                                  c + "│" + r + "      " + c + "│" + r + "\n" +  //
                                  c + "╰──────╯" + r);
}

// Three separate runs are expected: padding, text, padding. Bold appears only in the middle one.
TEST(Style, PaddingCarriesBackgroundOnly) {
  const Style s = Style{}.bold().background(kBlue).padding(0, 1);
  const std::string bg = "\x1b[48;2;0;0;255m", r = "\x1b[0m";
  EXPECT_EQ(s.render("a"), bg + " " + r + s.sgr() + "a" + r + bg + " " + r);
}

// The height counts the border rows: 4 less 2 leaves two inner rows, one of them blank.
TEST(Style, HeightAddsBlankLinesInsideTheBox) {
  EXPECT_EQ(Style{}.height(3).render("a"), "a\n \n ");
  EXPECT_EQ(Style{}.border(Border::Square).height(4).render("a"), "┌─┐\n│a│\n│ │\n└─┘");
  EXPECT_EQ(Style{}.height(1).render("a\nb"), "a\nb");  // a minimum, never a cut
}

// Blanks at a break are dropped, but those at the start of the text stay. A word too long for a
// row starts on a fresh one and is then cut by cells. With width 5, two wide characters use 4
// cells and the fifth is filled with a blank.
TEST(Style, WrapsAtWordsAndBreaksLongWordsByCells) {
  struct Case {
    const char* name;
    int width;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"words", 10, "the quick brown fox", {"the quick ", "brown fox "}},
      {"fits unchanged", 10, "a  b", {"a  b      "}},
      {"leading blanks kept", 6, "  ab cd ef", {"  ab  ", "cd ef "}},
      {"long word alone", 4, "abcdefghij", {"abcd", "efgh", "ij  "}},
      {"long word after text", 5, "ab cdefghij", {"ab   ", "cdefg", "hij  "}},
      {"wide never split", 5, "漢字漢字漢", {"漢字 ", "漢字 ", "漢   "}},
      {"blank run at break dropped", 4, "ab    cd", {"ab  ", "cd  "}},
      {"combining stays with base",
       3,
       "e\u0301e\u0301e\u0301e\u0301",
       {"e\u0301e\u0301e\u0301", "e\u0301  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(Style{}.width(c.width).render(c.text)), c.want);
  }
}

// A colour still active at the end of a row is opened again on the next, both at a wrap and at a
// real newline. After the text's own reset, nothing is carried.
TEST(Style, EscapesAreNeverSplitAndColoursCarryOntoContinuationLines) {
  const std::string red = "\x1b[31m", r = "\x1b[0m";
  EXPECT_EQ(lines(Style{}.width(4).render(red + "abcdef" + r)),
            (std::vector<std::string>{red + "abcd", red + "ef" + r + "  "}));
  EXPECT_EQ(lines(Style{}.width(6).render(red + "ab cd\nef" + r + " gh")),
            (std::vector<std::string>{red + "ab cd ", red + "ef" + r + " gh "}));
}

// The carried state stays bounded when the text never resets (no quadratic output).
TEST(Style, CarriedColourStateIsBounded) {
  // Two "w " pairs fit in 4 cells, so 2000 of them make 1000 rows. Repeating every earlier 5-byte
  // colour code on each row would come to about 5 million bytes, far above the limit below.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\x1b[3" + std::to_string(i % 8) + "mw ";
  const std::string out = Style{}.width(4).render(text);
  EXPECT_EQ(splitLines(out).size(), 1000u);
  EXPECT_LT(out.size(), 400'000u);
}

// A reset inside the text also ends the surrounding style, so that style is opened again at once.
// For "0;32" the green is repeated after it, letting the text's own colour win.
TEST(Style, ResetInsideTextReappliesTheStyle) {
  const Style s = Style{}.bold();
  EXPECT_EQ(s.render("a\x1b[0mb"), "\x1b[1ma\x1b[0m\x1b[1mb\x1b[0m");
  EXPECT_EQ(s.render("a\x1b[0;32mb"), "\x1b[1ma\x1b[0;32m\x1b[1m\x1b[32mb\x1b[0m");
}

// An unfinished sequence would swallow the padding and reset after it.
TEST(Style, IncompleteEscapeAtLineEndIsDropped) {
  EXPECT_EQ(Style{}.width(4).render("ab\x1b[31\ncd\x1b"), "ab  \ncd  ");
  EXPECT_EQ(Style{}.render("a\x1b]0;t"), "a");
  EXPECT_EQ(Style{}.render("a\x1b]0;t\x1b"
                           "b"),
            "a");
  EXPECT_EQ(Style{}.render("a\x1b]0;t\x07"), "a\x1b]0;t\x07");
}

// Whatever the text, every line of a box with a width has exactly that width.
TEST(Style, EveryLineHasTheBoxWidth) {
  const std::string texts[] = {
      "",
      "plain words that need wrapping in a narrow box",
      "漢字漢字漢字漢字漢字 mixed 漢字",
      "\x1b[38;2;1;2;3mcoloured\x1b[0m and \x1b[1mbold\x1b[0m words",
      "e\u0301\u0301 marks and \U0001F600 emoji \U0001F468\u200D\U0001F469 zwj",
      "bad \xff\xfe utf8 \xe2\x82",
      "tabs\tand\ttabs\t\t",
      "unterminated \x1b[31",
      "\x1b",
      "                                 ",
      "\n\n\nblank lines\n",
  };
  const Style boxes[] = {Style{}, Style{}.padding(0, 1).border(Border::Square),
                         Style{}.padding(1, 2).border(Border::Rounded).bold()};
  for (const Style& box : boxes) {
    for (const std::string& t : texts) {
      for (int w = box.horizontalFrame() + 1; w <= 24; ++w) {
        SCOPED_TRACE(::testing::PrintToString(t) + " @" + std::to_string(w) + " frame " +
                     std::to_string(box.horizontalFrame()));
        // Kept in a variable because the views from splitLines point into it during the loop.
        const std::string out = box.width(w).render(t);
        for (std::string_view l : splitLines(out)) EXPECT_EQ(tui::width(l), w);
      }
    }
  }
}

// The four paddings go clockwise from the top, so 4 is the left one. A width of 0 stands for none
// set.
TEST(Style, SettersReturnCopies) {
  const Style base = Style{}.foreground(kRed);
  const Style wide = base.width(10).padding(1, 2, 3, 4);
  EXPECT_EQ(base.getWidth(), 0);
  EXPECT_EQ(wide.getWidth(), 10);
  EXPECT_EQ(wide.paddingTop(), 1);
  EXPECT_EQ(wide.paddingLeft(), 4);
  EXPECT_EQ(wide.fg(), kRed);
  EXPECT_FALSE(base.bg().has_value());
}

// Each block is first filled to its own width, then shorter blocks get blank rows: below for Top,
// above for Bottom, and on both sides for Center.
TEST(Layout, JoinHorizontal) {
  EXPECT_EQ(joinHorizontal(VAlign::Top, {"a\nbb", "c"}), "a c\nbb ");
  EXPECT_EQ(joinHorizontal(VAlign::Center, {"a\nb\nc", "x"}), "a \nbx\nc ");
  EXPECT_EQ(joinHorizontal(VAlign::Bottom, {"a\nb", "x"}), "a \nbx");
  EXPECT_EQ(joinHorizontal(VAlign::Top, {"\x1b[1ma\x1b[0m", "漢"}), "\x1b[1ma\x1b[0m漢");
  EXPECT_EQ(joinHorizontal(VAlign::Top, {}), "");
}

// An empty block still takes up one blank line.
TEST(Layout, JoinVerticalPadsToTheWidestLine) {
  EXPECT_EQ(joinVertical({"abc", "d\n漢"}), "abc\nd  \n漢 ");
  EXPECT_EQ(joinVertical({"", "ab"}), "  \nab");
}

// Spare room is shared out, (4 - 2) / 2 = 1 blank on each side. A block larger than the area is
// kept whole, so the result can exceed the requested size.
TEST(Layout, Place) {
  EXPECT_EQ(place(4, 3, HAlign::Center, VAlign::Center, "ab"), "    \n ab \n    ");
  EXPECT_EQ(place(3, 2, HAlign::Right, VAlign::Bottom, "a"), "   \n  a");
  EXPECT_EQ(place(3, 1, HAlign::Left, VAlign::Top, "a\nb"), "a  \nb  ");  // too tall: kept
  EXPECT_EQ(place(1, 1, HAlign::Center, VAlign::Center, "abc"), "abc");   // too wide: kept
  EXPECT_EQ(blockWidth("\x1b[1mab\x1b[0m\n漢字"), 4);
  EXPECT_EQ(blockHeight("a\n"), 2);
}

}  // namespace
}  // namespace tui
