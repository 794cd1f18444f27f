/*
 * Drives the multi-line text editor through named keys, typed text and pastes, then compares its
 * text, cursor and drawn rows. Input changes a list of logical lines, and the view wraps these
 * into rows of a fixed width and scrolls to keep the cursor visible. The cursor therefore has two
 * descriptions: line and column in the text, counted in characters, and column and row in the
 * view, counted in cells with the prompt included. Small helpers build a focused editor, feed it
 * keys and print the text with a cursor mark, and a long random run checks that both descriptions
 * stay consistent.
 */
#include "tui/textarea.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tui/text.h"

namespace {

// A focused editor without prompt, wide enough that nothing wraps unless a test narrows it.
tui::TextArea editor(int width = 40, int height = 3) {
  // The editor must be focused here, since without focus it ignores keys and pastes. Tests that
  // want a prompt set one afterwards, and the text area then shrinks by its width.
  tui::TextArea ta;
  ta.setPrompt("");
  ta.setWidth(width);
  ta.setHeight(height);
  ta.focus();
  return ta;
}

// Keys written as names; text in single quotes ('ab c') is typed one character at a time.
void press(tui::TextArea& ta, std::initializer_list<std::string_view> keys) {
  // A quoted entry is split into code points and sent one by one, so a base letter and its
  // combining mark would arrive as two key events.
  for (std::string_view k : keys) {
    if (k.size() >= 2 && k.front() == '\'' && k.back() == '\'') {
      // Starts after the opening quote and stops before the closing one; decodeRune moves pos
      // forward by the length of the character it read.
      for (std::size_t pos = 1; pos + 1 < k.size();) {
        const std::size_t start = pos;
        tui::decodeRune(k, pos);
        const std::string ch(k.substr(start, pos - start));
        // A blank is sent as the key "space" with the text " ", while other characters serve as
        // both key name and text.
        ta.update({ch == " " ? "space" : ch, ch});
      }
    } else {
      // Named keys carry no text. What they do depends on the name alone, so a name the editor
      // does not handle, such as "alt+x", inserts nothing.
      ta.update({std::string(k), ""});
    }
  }
}

// The text with "|" at the cursor.
std::string withCursor(const tui::TextArea& ta) {
  std::string out;
  // Held in a variable because the lines below are views into it.
  const std::string value = ta.value();
  const auto lines = tui::splitLines(value);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    // The column counts code points, not bytes, so the mark is inserted into a decoded line. In
    // "日本" column 1 lies between the two characters, though it is byte 3.
    std::u32string chars = tui::toChars(lines[i]);
    if (static_cast<int>(i) == ta.line()) chars.insert(ta.column(), 1, U'|');
    out += tui::fromChars(chars);
  }
  return out;
}

// The visible rows as plain text, copied because the stripped view they point into ends with this
// function.
std::vector<std::string> plainRows(const tui::TextArea& ta) {
  std::vector<std::string> rows;
  const std::string view = tui::stripEscapes(ta.view());
  for (std::string_view r : tui::splitLines(view)) rows.emplace_back(r);
  return rows;
}

// Word deletion takes the blanks next to the cursor together with the word: "foo bar  " becomes
// "foo ". Moving up through a shorter line remembers the starting column, so from column 3 past
// "x" the cursor lands on column 3 again. A letter with its combining mark is passed or removed in
// one step.
TEST(TextArea, EditingKeys) {
  struct Case {
    const char* name;
    std::string start;  // cursor at the end
    std::initializer_list<std::string_view> keys;
    std::string want;
  } cases[] = {
      {"type", "", {"'ab c'"}, "ab c|"},
      {"space by name", "a", {"space"}, "a |"},
      {"left right", "abc", {"left", "left", "right"}, "ab|c"},
      {"left across lines", "ab\ncd", {"home", "left"}, "ab|\ncd"},
      {"right across lines", "ab\ncd", {"up", "end", "right"}, "ab\n|cd"},
      {"backspace", "abc", {"left", "backspace"}, "a|c"},
      {"ctrl+h", "abc", {"ctrl+h"}, "ab|"},
      {"backspace joins lines", "ab\ncd", {"home", "backspace"}, "ab|cd"},
      {"backspace at start", "ab", {"home", "backspace"}, "|ab"},
      {"delete", "abc", {"home", "delete"}, "|bc"},
      {"delete joins lines", "ab\ncd", {"up", "end", "delete"}, "ab|cd"},
      {"delete at end", "ab", {"delete"}, "ab|"},
      {"enter", "ab", {"left", "enter"}, "a\n|b"},
      {"newline keys", "", {"alt+enter", "shift+enter", "ctrl+j"}, "\n\n\n|"},
      {"home end", "ab\ncd", {"home", "'x'", "end", "'y'"}, "ab\nxcdy|"},
      {"ctrl+a ctrl+e", "abc", {"ctrl+a", "'x'", "ctrl+e"}, "xabc|"},
      {"kill to end", "abc\nd", {"up", "home", "right", "ctrl+k"}, "a|\nd"},
      {"kill to start", "abc", {"left", "ctrl+u"}, "|c"},
      {"delete word before", "foo bar  ", {"ctrl+w"}, "foo |"},
      {"alt+backspace", "foo bar", {"alt+backspace", "alt+backspace"}, "|"},
      {"delete word before joins", "a\nb", {"home", "ctrl+w"}, "a|b"},
      {"delete word after", "foo bar baz", {"home", "alt+d"}, "| bar baz"},
      {"ctrl+delete", "foo bar", {"home", "right", "right", "right", "ctrl+delete"}, "foo|"},
      {"word left", "foo bar baz", {"alt+left", "alt+b", "'x'"}, "foo x|bar baz"},
      {"ctrl+left", "foo  bar", {"ctrl+left", "ctrl+left"}, "|foo  bar"},
      {"word right", "foo bar baz", {"home", "alt+right", "alt+f", "'x'"}, "foo barx| baz"},
      {"ctrl+right crosses lines", "a\nb", {"up", "end", "ctrl+right"}, "a\n|b"},
      {"up down keep column", "abcd\nx\nabcd", {"left", "up", "up", "'_'"}, "abc_|d\nx\nabcd"},
      {"up at top stays", "ab", {"up", "'x'"}, "abx|"},
      {"ctrl+d is not ours", "ab", {"home", "ctrl+d"}, "|ab"},
      {"modified letters type nothing", "a", {"ctrl+z", "alt+x"}, "a|"},
      {"cluster is one step", "e\xCC\x81", {"left", "'x'"}, "x|e\xCC\x81"},
      {"backspace removes a cluster", "ae\xCC\x81", {"backspace"}, "a|"},
      {"wide char", "日本", {"left", "backspace"}, "|本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tui::TextArea ta = editor();
    // Leaves the cursor at the end of the text, the position from which all key sequences in the
    // table start.
    ta.setValue(c.start);
    press(ta, c.keys);
    EXPECT_EQ(withCursor(ta), c.want);
  }
}

TEST(TextArea, ValueLineAndCount) {
  tui::TextArea ta = editor();
  ta.setValue("one\ntwo\nthree");
  EXPECT_EQ(ta.value(), "one\ntwo\nthree");
  EXPECT_EQ(ta.lineCount(), 3);
  EXPECT_EQ(ta.line(), 2);
  // Line breaks count as characters: 3 + 1 + 3 + 1 + 5 = 13.
  EXPECT_EQ(ta.length(), 13u);
  press(ta, {"up", "up"});
  EXPECT_EQ(ta.line(), 0);
  ta.cursorEnd();
  EXPECT_EQ(ta.line(), 2);
  EXPECT_EQ(ta.column(), 5u);
  // An empty editor still has one line, which leaves the cursor a place to be.
  ta.reset();
  EXPECT_EQ(ta.value(), "");
  EXPECT_EQ(ta.lineCount(), 1);
  EXPECT_TRUE(ta.empty());
}

// Carriage returns become line breaks, with "\r\n" counting as one, and control characters other
// than tab and newline vanish. From a colour code only the escape byte goes, so its printable rest
// "[31m" stays as text.
TEST(TextArea, InputIsCleaned) {
  struct Case {
    const char* name;
    std::string pasted;
    std::string want;
  } cases[] = {
      {"crlf", "a\r\nb", "a\nb"},
      {"lone cr", "a\rb\r", "a\nb\n"},
      {"controls dropped",
       "a\x1B[31mb\x07\x7F\xC2\x9B"
       "c",
       "a[31mbc"},
      {"tab kept", "a\tb", "a\tb"},
      {"invalid utf8",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tui::TextArea ta = editor();
    ta.paste({c.pasted});
    EXPECT_EQ(ta.value(), c.want);
    // Empties the editor so that the second route starts from the same state as the first.
    ta.reset();
    ta.update({"x", c.pasted});  // a key's text goes through the same filter
    EXPECT_EQ(ta.value(), c.want);
  }
}

// A paste that does not fit is cut, not refused. After the backspace the text has 4 of 5
// characters, so only the "x" of "xyz" gets in.
TEST(TextArea, CharacterLimitDropsTheRest) {
  tui::TextArea ta = editor();
  ta.setCharLimit(5);
  press(ta, {"'abcdefg'"});
  EXPECT_EQ(ta.value(), "abcde");
  ta.setValue("12\n45678");
  EXPECT_EQ(ta.value(), "12\n45");  // line breaks count
  press(ta, {"backspace"});
  ta.paste({"xyz"});
  EXPECT_EQ(ta.value(), "12\n4x");
}

TEST(TextArea, LargePasteIsCutAtTheLimit) {
  tui::TextArea ta = editor(80, 3);
  ta.setCharLimit(200000);
  std::string big;
  // Every 61st character is a line break. All are single bytes, so the character limit can be
  // checked with substr, which counts bytes.
  for (int i = 0; i < 1 << 20; ++i) big.push_back(i % 61 == 60 ? '\n' : static_cast<char>('a' + i % 26));
  ta.paste({big});
  EXPECT_EQ(ta.length(), 200000u);
  EXPECT_EQ(ta.value(), big.substr(0, 200000));
  // The first 200000 characters hold 200000 / 61 = 3278 breaks, which make 3279 lines.
  EXPECT_EQ(ta.lineCount(), 200000 / 61 + 1);
  // The view follows the cursor to the end.
  EXPECT_EQ(ta.cursorPosition()->row, 2);
}

TEST(TextArea, BlurredIgnoresInputAndHidesCursor) {
  tui::TextArea ta = editor();
  ta.setValue("ab");
  ta.blur();
  // False tells the caller that the key was not taken.
  EXPECT_FALSE(ta.update({"x", "x"}));
  ta.paste({"y"});
  press(ta, {"backspace"});
  EXPECT_EQ(ta.value(), "ab");
  EXPECT_FALSE(ta.cursorPosition().has_value());
  ta.focus();
  // Losing the focus does not move the cursor: it is back after "ab", at column 2 of row 0.
  EXPECT_EQ(ta.cursorPosition(), (tui::CursorPos{2, 0}));
}

TEST(TextArea, SoftWrapAndCursor) {
  // Width 10 with a 2-cell prompt leaves 8 cells of text per row.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;  // plain text of the rows, without the prompt
    // Given as column and row, with the prompt counted: after "abc" the column is 2 + 3 = 5. When
    // the text fills all 8 cells there is no room behind it, so the cursor moves to the start of
    // the next row, at {2, 1}.
    tui::CursorPos cursor;          // cursor at the end
  } cases[] = {
      {"short", "abc", {"abc     ", "        ", "        "}, {5, 0}},
      {"word wrap", "hello world", {"hello   ", "world   ", "        "}, {7, 1}},
      {"long word breaks", "abcdefghijk", {"abcdefgh", "ijk     ", "        "}, {5, 1}},
      {"full row gives cursor a row", "abcdefgh", {"abcdefgh", "        ", "        "}, {2, 1}},
      {"wide not split", "日本語日本", {"日本語日", "本      ", "        "}, {4, 1}},
      {"wide at edge", "a日本語日本", {"a日本語 ", "日本    ", "        "}, {6, 1}},
      {"blanks hang at edge", "abcdefg   x", {"abcdefg ", "x       ", "        "}, {3, 1}},
      {"tab drawn as blanks", "\tab", {"    ab  ", "        ", "        "}, {8, 0}},
      {"lines", "a\nb", {"a       ", "b       ", "        "}, {3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tui::TextArea ta = editor(10, 3);
    ta.setPrompt("> ");
    ta.setValue(c.text);
    const auto rows = plainRows(ta);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i], "> " + c.rows[i]);
      // Checks the cells separately from the text: the fill must bring every row to the full 10,
      // prompt included.
      EXPECT_EQ(tui::width(rows[i]), 10);
    }
    EXPECT_EQ(ta.cursorPosition(), c.cursor);
  }
}

// Up and down follow the drawn rows, not the logical lines. From 4 cells into the second row, "up"
// goes to column 4 of the same line, and "down" returns to column 8 + 4 = 12.
TEST(TextArea, UpDownMoveBetweenVisualRows) {
  tui::TextArea ta = editor(8, 3);
  ta.setValue("abcdefghijkl");  // rows "abcdefgh", "ijkl"
  EXPECT_EQ(ta.cursorPosition(), (tui::CursorPos{4, 1}));
  press(ta, {"up"});
  EXPECT_EQ(ta.column(), 4u);
  EXPECT_EQ(ta.line(), 0);
  press(ta, {"down"});
  EXPECT_EQ(ta.column(), 12u);

  // Rows "a日本語", "日本xyz": from column 7 up, the goal lies past the first row's text, and
  // its end is the next row's start, so the cursor stops before the row's last cluster.
  ta.setValue("a日本語日本xyz");
  EXPECT_EQ(ta.cursorPosition(), (tui::CursorPos{7, 1}));
  press(ta, {"up", "'X'"});
  EXPECT_EQ(withCursor(ta), "a日本X|語日本xyz");
}

// The view scrolls no further than the cursor forces it to. With rows 3 and 4 showing, the first
// "up" stays inside, and the second moves the view by a single row.
TEST(TextArea, ViewFollowsTheCursor) {
  tui::TextArea ta = editor(6, 2);
  ta.setValue("1\n2\n3\n4");
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"3     ", "4     "}));
  EXPECT_EQ(ta.cursorPosition(), (tui::CursorPos{1, 1}));
  press(ta, {"up", "up"});
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"2     ", "3     "}));
  EXPECT_EQ(ta.cursorPosition(), (tui::CursorPos{1, 0}));
  press(ta, {"up"});
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"1     ", "2     "}));
  // A taller view with the cursor on the first line simply shows one more row below.
  ta.setHeight(3);
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"1     ", "2     ", "3     "}));
  ta.setValue("x");  // shorter text: the view starts at the top again
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"x     ", "      ", "      "}));
}

// The placeholder wraps like text in 12 - 2 = 10 cells, and words beyond the third row are not
// shown. The cursor waits at the start, and the first typed character replaces the placeholder
// altogether.
TEST(TextArea, PlaceholderWhileEmpty) {
  tui::TextArea ta = editor(12, 3);
  ta.setPrompt("  ");
  ta.setPlaceholder("Describe the outcome you want");
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"  Describe  ", "  the       ", "  outcome   "}));
  EXPECT_EQ(ta.cursorPosition(), (tui::CursorPos{2, 0}));
  press(ta, {"'a'"});
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"  a         ", "            ", "            "}));
}

// Each style shows up on its own part: underline on the prompt of both rows, bold on the text and
// on the blanks that fill its row. The row below the text has no bold.
TEST(TextArea, StylesApplyToTheirParts) {
  tui::TextArea ta = editor(8, 2);
  ta.setPrompt("> ");
  ta.setStyles({tui::Style().bold(), tui::Style().faint(), tui::Style().underline(), tui::Style()});
  ta.setValue("hi");
  // The rows are views into this string, so it must outlive them.
  const std::string view = ta.view();
  const auto rows = tui::splitLines(view);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], tui::Style().underline().render("> ") + tui::Style().bold().render("hi    "));
  EXPECT_EQ(rows[1], tui::Style().underline().render("> ") + tui::Style().render("      "));
}

}  // namespace

// Random editing never breaks the drawing invariants: exact rows and widths, the cursor inside
// the view, the length in step with the text.
TEST(TextArea, RandomEditingKeepsInvariants) {
  const char* keys[] = {"left",  "right",  "up",     "down",   "home",  "end",   "backspace", "delete",
                        "enter", "ctrl+k", "ctrl+u", "ctrl+w", "alt+d", "alt+b", "alt+f",     "space"};
  const char* texts[] = {"a", "Z", "日", "e\xCC\x81", "\t", "🙂", "\xE2\x9D\xA4\xEF\xB8\x8F", "-", "  "};
  // A fixed seed makes every run identical, so the step number printed on a failure is enough to
  // reach the same state again.
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    // Unsigned arithmetic wraps around by definition, so the overflow here is intended. The lowest
    // bits of such a generator repeat quickly, which is why the result is taken from higher ones.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // With the 2-cell prompt, width 3 leaves a single cell for text, less than a wide character
  // needs. Rows and cursor must still keep their limits there.
  for (int width : {3, 4, 9, 17}) {
    SCOPED_TRACE(width);
    tui::TextArea ta = editor(width, 3);
    ta.setPrompt("> ");
    for (int step = 0; step < 1500; ++step) {
      // About one step in three is an editing key and the others insert text, so the text tends to
      // grow and wrapping and scrolling come into play.
      if (next(3) == 0) {
        ta.update({keys[next(std::size(keys))], ""});
      } else {
        const std::string t = texts[next(std::size(texts))];
        ta.update({t, t});
      }
      // Checked after each step, so a failure points at the edit that caused it. The counts are
      // worked out afresh from the text, which would expose a stored length or line count that had
      // drifted.
      const std::string value = ta.value();
      ASSERT_EQ(ta.length(), tui::charCount(value));
      ASSERT_EQ(ta.lineCount(), static_cast<int>(std::count(value.begin(), value.end(), '\n')) + 1);
      const std::string view = ta.view();
      const auto rows = tui::splitLines(view);
      ASSERT_EQ(rows.size(), 3u) << step;
      for (std::string_view row : rows) ASSERT_EQ(tui::width(row), width) << step << " " << value;
      const auto cursor = ta.cursorPosition();
      // Must come before the comparisons below, which dereference the position.
      ASSERT_TRUE(cursor.has_value());
      ASSERT_GE(cursor->column, 0);
      // The cursor has to lie on a cell inside the width, not just behind it, even when its row is
      // full.
      ASSERT_LT(cursor->column, width) << step << " " << value;
      ASSERT_GE(cursor->row, 0);
      ASSERT_LT(cursor->row, 3) << step << " " << value;
    }
  }
}
