/*
 * Checks how ui::Transcript turns entries into styled terminal text, and that its incremental
 * drawing gives the same bytes as drawing from scratch. The first tests feed in entries and
 * compare the visible rows with literal boxes, through plainLines and trimmedLines, which strip
 * escapes. The later ones change a transcript step by step and hold render() against
 * renderUncached() after a change, since the cache, the joined lines and the cuts of long bodies
 * all depend on what was drawn before. Counters such as lastDrawn(), stableLines() and
 * lastChange() describe the latest drawing, so they are read right after lines().
 */
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tui/text.h"
#include "tui/viewport.h"
#include "ui/text/fit.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/transcript/transcript.h"

using namespace std::string_literals;

namespace {

using core::Value;

// The visible lines of drawn text, escapes removed and trailing blanks kept.
std::vector<std::string> plainLines(std::string_view text) {
  // An empty drawing still gives one empty line here, not none, because splitLines("") yields one
  // element. The lines are copied into owned strings, as the stripped text is gone when the
  // function returns.
  const std::string plain = tui::stripEscapes(text);
  std::vector<std::string> out;
  for (auto line : tui::splitLines(plain)) out.emplace_back(line);
  return out;
}

// Takes its own copy, so the caller's string is untouched. Only spaces are removed, and a row of
// nothing but blanks becomes empty.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// For tests where the padding to the pane width is not the point. Boxes are drawn two columns
// narrower than the pane, so at width 20 an 18-column box loses its last two blanks here.
std::vector<std::string> trimmedLines(std::string_view text) {
  auto lines = plainLines(text);
  for (auto& l : lines) l = rtrim(l);
  return lines;
}

using Lines = std::vector<std::string>;

// Rows are compared with their padding: the header "◆ korvane …streaming" takes 2 + 7 + 1 + 10 =
// 20 columns and fills the pane exactly. One blank row separates the prompt from the reply.
TEST(TranscriptRender, UserAndAgentBlocks) {
  ui::Transcript t;
  t.addUser("hello there");
  t.appendToken("Hi");
  const std::string& out = t.render(20);
  EXPECT_EQ(plainLines(out), (Lines{
                                 "❯ you               ",
                                 "  hello there       ",
                                 "                    ",
                                 "◆ korvane …streaming",
                                 "  Hi                ",
                             }));
  // Styles are looked for in the raw output, because plainLines has already removed the escapes
  // that carry them.
  EXPECT_NE(out.find(ui::styleUserLabel.render("❯ you")), std::string::npos);
  EXPECT_NE(out.find(ui::styleMuted.render("…streaming")), std::string::npos);

  // Sealing ends the reply, so the streaming mark must leave a header that was already drawn with
  // it. Row 3 is that header, after the two rows of the prompt and the blank one.
  t.sealAgent();
  EXPECT_EQ(rtrim(plainLines(t.render(20))[3]), "◆ korvane");
}

TEST(TranscriptRender, EmptyUnknownAndNarrow) {
  ui::Transcript t;
  EXPECT_EQ(t.render(40), "");
  auto odd = std::make_unique<ui::Entry>();
  // A kind outside the enumerators draws nothing at all, not even a separating blank row: once the
  // status is added, its row is the only one.
  odd->kind = static_cast<ui::EntryKind>(42);
  odd->body = "invisible";
  t.push(std::move(odd));
  EXPECT_EQ(t.render(40), "");
  t.addStatus("s");
  EXPECT_EQ(plainLines(t.render(40)), Lines{"· s" + std::string(37, ' ')});
  // Widths under 8, negative ones included, are drawn as 8, so 3 and -5 give the same text as 8.
  EXPECT_EQ(t.render(3), t.renderUncached(8));
  EXPECT_EQ(t.render(-5), t.renderUncached(8));
}

// An objective of blanks counts as absent and takes no row, and steps are numbered from 1 in the
// order given. With neither, the box still holds its title row.
TEST(TranscriptRender, Plans) {
  struct Case {
    const char* name;
    std::string objective;
    std::vector<std::string> steps;
    Lines want;
  } cases[] = {
      {"objective and steps",
       "Fix it",
       {"read", "edit"},
       {"╭────────────────╮", "│ ▣ PLAN         │", "│   Fix it       │", "│   1. read      │",
        "│   2. edit      │", "╰────────────────╯"}},
      {"blank objective",
       "  ",
       {"read"},
       {"╭────────────────╮", "│ ▣ PLAN         │", "│   1. read      │", "╰────────────────╯"}},
      {"nothing but the title", "", {}, {"╭────────────────╮", "│ ▣ PLAN         │", "╰────────────────╯"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Transcript t;
    t.addPlan(c.objective, c.steps);
    EXPECT_EQ(trimmedLines(t.render(20)), c.want);
  }
}

// The status picks the mark, and an unknown one such as "queued" falls back to the mark of
// "selected". Titles are put in capitals beyond ASCII too (édit becomes ÉDIT), an empty title
// reads TOOL, and the "running…" row shows only while there is no output. Line breaks at the end
// of the output add no rows.
TEST(TranscriptRender, ToolHeaders) {
  struct Case {
    const char* name;
    std::string title;
    std::string status;
    std::string output;
    Lines want;
  } cases[] = {
      {"selected without output",
       "read",
       "selected",
       "",
       {"╭──────────────────────────────────────╮", "│ ◌ READ                               │",
        "╰──────────────────────────────────────╯"}},
      {"running without output",
       "bash",
       "running",
       "",
       {"╭──────────────────────────────────────╮", "│ ◍ BASH                               │",
        "│ running…                             │", "╰──────────────────────────────────────╯"}},
      {"empty title",
       "",
       "ok",
       "",
       {"╭──────────────────────────────────────╮", "│ ● TOOL                               │",
        "╰──────────────────────────────────────╯"}},
      {"error with output",
       "grep",
       "error",
       "no match\n\n",
       {"╭──────────────────────────────────────╮", "│ ✖ GREP                               │",
        "│   no match                           │", "╰──────────────────────────────────────╯"}},
      {"unknown status",
       "édit",
       "queued",
       "",
       {"╭──────────────────────────────────────╮", "│ ◌ ÉDIT                               │",
        "╰──────────────────────────────────────╯"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry is built by hand and drawn without a transcript, so a status can be set that the
    // transcript's own operations might not produce.
    auto e = std::make_unique<ui::Entry>();
    e->kind = ui::EntryKind::Tool;
    e->title = c.title;
    e->status = c.status;
    e->body = c.output;
    EXPECT_EQ(trimmedLines(e->render(42)), c.want);
  }
}

TEST(TranscriptRender, ToolShowsTheLast200LinesOfOutput) {
  ui::Transcript t;
  std::string output;
  // The output ends in a line break, which must not count as a 251st line: the note says 50
  // earlier lines, which is 250 - 200.
  for (int i = 1; i <= 250; ++i) output += "line " + std::to_string(i) + "\n";
  t.openTool("t", "bash", Value{{"command", "seq 250"}}, true);
  t.appendToolOutput("t", output);
  const auto lines = trimmedLines(t.render(40));
  ASSERT_EQ(lines.size(), 1 + 1 + 1 + 200 + 1u);  // border, header, note, tail, border
  EXPECT_EQ(lines[1], "│ ◍ BASH  command=seq 250            │");
  EXPECT_EQ(lines[2], "│   … 50 earlier lines               │");
  EXPECT_EQ(lines[3], "│   line 51                          │");
  EXPECT_EQ(lines[202], "│   line 250                         │");
}

// A long output line is cut to one row of the box, never wrapped into a second one.
TEST(TranscriptRender, ToolOutputLinesAreCutToTheBox) {
  // No openTool comes first: output for an unknown id makes its own card, titled TOOL and marked
  // as running. The box is 18 columns wide and leaves 12 for output text, which is 11 x and the
  // ellipsis; the tab and "end" after them are gone.
  ui::Transcript t;
  t.appendToolOutput("t", std::string(100, 'x') + "\tend\nshort");
  EXPECT_EQ(trimmedLines(t.render(20)), (Lines{
                                            "╭────────────────╮",
                                            "│ ◍ TOOL         │",
                                            "│   xxxxxxxxxxx… │",
                                            "│   short        │",
                                            "╰────────────────╯",
                                        }));
}

// One parameter is shown, chosen by a fixed preference among known keys and otherwise by the
// smallest key in byte order, where Z (0x5A) comes before b (0x62). The width covers key and value
// together: "command=abcdefghij" at 8 leaves "command" and the ellipsis. Under 5 the result is
// empty even when the text would fit, as "a=1" would in 4 columns.
TEST(TranscriptRender, SummariseParams) {
  struct Case {
    const char* name;
    Value params;
    int width;
    std::string want;
  } cases[] = {
      {"command wins over path", Value{{"path", "a.txt"}, {"command", "ls"}}, 40, "command=ls"},
      {"order of preferred keys", Value{{"pattern", "x"}, {"url", "u"}, {"query", "q"}}, 40, "url=u"},
      {"file_path before path", Value{{"path", "p"}, {"file_path", "f"}}, 40, "file_path=f"},
      {"otherwise the smallest key", Value{{"b", 1}, {"a", 2}}, 40, "a=2"},
      {"byte order, capitals first", Value{{"b", 1}, {"Z", true}}, 40, "Z=true"},
      {"cut to the width", Value{{"command", "abcdefghij"}}, 8, "command…"},
      {"width 5 still summarises", Value{{"a", "bcdef"}}, 5, "a=bc…"},
      {"width 4 gives nothing", Value{{"a", 1}}, 4, ""},
      {"no params", Value(), 40, ""},
      {"empty params", Value::Object(), 40, ""},
      {"line breaks kept", Value{{"command", "a\nb"}}, 40, "command=a\nb"},
      {"escapes removed", Value{{"command", "x\x1b]52;c;AA==\x07y"}}, 40, "command=xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::summariseParams(c.params, c.width), c.want);
  }
}

// Integers and floats share one number format: plain up to 999999, with an exponent from a million
// on, and again below 0.0001. The exponent has at least two digits, and no digits of the value are
// lost, so 1234567 becomes 1.234567e+06. Object keys come out sorted whatever order they were
// given in.
TEST(TranscriptRender, FormatValue) {
  struct Case {
    const char* name;
    Value value;
    std::string want;
  } cases[] = {
      {"string unquoted", "a \"b\"", "a \"b\""},
      {"integer", 42, "42"},
      {"negative", -7, "-7"},
      {"float", 1.5, "1.5"},
      {"whole float", 3.0, "3"},
      {"below a million", 999999, "999999"},
      {"a million", 1000000, "1e+06"},
      {"above a million", 1234567, "1.234567e+06"},
      {"large", 1e21, "1e+21"},
      {"huge exponent", 1.5e300, "1.5e+300"},
      {"small", 0.0001, "0.0001"},
      {"smaller", 0.00001, "1e-05"},
      {"negative small", -0.000012, "-1.2e-05"},
      {"fraction", 0.1, "0.1"},
      {"zero", 0, "0"},
      {"true", true, "true"},
      {"false", false, "false"},
      {"null", nullptr, "<nil>"},
      {"list", Value::Array{1, "a", nullptr, Value::Array{true}}, "[1 a <nil> [true]]"},
      {"empty list", Value::Array(), "[]"},
      {"object in key order", Value{{"b", 1}, {"a", Value::Array{2, 3}}}, "map[a:[2 3] b:1]"},
      {"empty object", Value::Object(), "map[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::formatValue(c.value), c.want);
  }
}

// File headers begin with the same characters as added and removed lines, so "+++" and "---" have
// to be recognised before a single "+" or "-"; otherwise the headers would take the add and delete
// colours.
TEST(TranscriptRender, DiffLines) {
  struct Case {
    std::string line;
    const tui::Style* style;
  } cases[] = {
      {"+++ b/file", &ui::styleWarningBold},
      {"--- a/file", &ui::styleWarningBold},
      {"@@ -1 +1 @@", &ui::styleInfoBold},
      {"+added", &ui::styleDiffAdd},
      {"-removed", &ui::styleDiffDel},
      {" context", &ui::styleMuted},
      {"", &ui::styleMuted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The two line breaks added here must vanish: the expected text is one styled line, and for an
    // empty line the styled empty string.
    EXPECT_EQ(ui::renderDiff(c.line + "\n\n", 40), c.style->render(c.line));
  }
  // Cut lines keep the style of the uncut line.
  EXPECT_EQ(ui::renderDiff("+abcdefgh\n-x", 2),
            ui::styleDiffAdd.render(ui::truncate("+abcdefgh", 4)) + "\n" + ui::styleDiffDel.render("-x"));
}

// Unlike a tool's title, the path keeps its case beside the DIFF label. The five lines of the diff
// give five rows, with no sixth for the final line break.
TEST(TranscriptRender, DiffEntry) {
  ui::Transcript t;
  t.addDiff("src/a.cc", "--- a/src/a.cc\n+++ b/src/a.cc\n@@ -1 +1 @@\n-old\n+new\n");
  EXPECT_EQ(trimmedLines(t.render(24)), (Lines{
                                            "╭────────────────────╮",
                                            "│ ◇ DIFF src/a.cc    │",
                                            "│ --- a/src/a.cc     │",
                                            "│ +++ b/src/a.cc     │",
                                            "│ @@ -1 +1 @@        │",
                                            "│ -old               │",
                                            "│ +new               │",
                                            "╰────────────────────╯",
                                        }));
}

// Only "warn" has its own mark and style here; "ok" looks like "info". The mark and its blank take
// two columns, so in a pane of 20 a first line of 18 columns just fits, while "abcdefghij
// klmnopqr" with 19 wraps before its second word. Later rows are indented by two to line up.
TEST(TranscriptRender, Notices) {
  struct Case {
    const char* name;
    std::string level;
    std::string text;
    const tui::Style* style;
    Lines want;
  } cases[] = {
      {"warn", "warn", "careful", &ui::styleWarning, {"▲ careful"}},
      {"ok", "ok", "fine", &ui::styleInfo, {"› fine"}},
      {"info", "info", "note", &ui::styleInfo, {"› note"}},
      {"three lines", "info", "one\ntwo\nthree", &ui::styleInfo, {"› one", "  two", "  three"}},
      {"first line exactly fills the pane",
       "info",
       "abcdefghij klmnopq",
       &ui::styleInfo,
       {"› abcdefghij klmnopq"}},
      {"first line wider than the pane",
       "warn",
       "abcdefghij klmnopqr stuvwx\nnext",
       &ui::styleWarning,
       {"▲ abcdefghij", "  klmnopqr stuvwx", "  next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Transcript t;
    t.addNotice(c.text, c.level);
    const std::string& out = t.render(20);
    EXPECT_EQ(trimmedLines(out), c.want);
    // rfind with position 0 is a test for a prefix: the drawing must open with the first row in
    // its style, mark included, and the padding must lie outside that style.
    EXPECT_EQ(out.rfind(c.style->render(c.want[0]), 0), 0u);
  }
}

TEST(TranscriptRender, ErrorAndStatus) {
  ui::Transcript t;
  t.addError("it broke");
  // A status takes one row, so its line break and runs of blanks shrink to single spaces before
  // the cut. Of the pane's 24 columns it uses 22: two for the mark, 19 for "phase: running the "
  // and one for the ellipsis.
  t.addStatus("phase:\n  running   the  tests and more words than fit");
  EXPECT_EQ(trimmedLines(t.render(24)), (Lines{
                                            "╭────────────────────╮",
                                            "│ ✖ ERROR            │",
                                            "│   it broke         │",
                                            "╰────────────────────╯",
                                            "· phase: running the …",
                                        }));
}

// Every line of the pane is exactly as wide as the pane, whatever the entries hold.
TEST(TranscriptRender, LinesAreAsWideAsThePane) {
  ui::Transcript t;
  t.addUser("日本語 の テキスト with\ttabs and a verylongwordthatcannotfitanywhere");
  t.appendToken("e\xCC\x81 combining, emoji 😀😀, \x1b[31mred\x1b[0m\r\nnext");
  t.addPlan("objective\twith tab", {"步骤一", "two"});
  t.openTool("t", "bash", Value{{"command", "echo\thi"}}, true);
  t.appendToolOutput("t", "out\tput 日本\n\x1b[2Jcleared");
  t.addDiff("f", "+\tadded 日本語\n-x");
  t.addError("bad\tthing");
  t.addStatus("a\tb");
  // Odd widths matter beside even ones: a two-column character may then have only one column left
  // at the edge, which has to be filled with a blank rather than overrun.
  for (int w : {20, 23, 40, 81}) {
    SCOPED_TRACE(w);
    const std::string text = t.render(w);
    for (auto line : tui::splitLines(text)) EXPECT_EQ(tui::width(line), w) << line;
  }
}

TEST(TranscriptRender, RuntimeTextIsMadeSafeButStoredAsSent) {
  ui::Transcript t;
  // The s suffix builds a std::string of the full length; as a plain C string the text would end
  // at the NUL. The literal is split after the hex escapes because a following b or d would be
  // read as another hex digit.
  const std::string hostile =
      "a\x1b]52;c;ZXZpbA==\x07"
      "b\x1b[2J\x1bP1$qm\x1b\\c\x07\x00"
      "d"s;
  t.appendToken(hostile);
  t.openTool("t", "to\x1b]0;title\x07ol", Value{{"command", hostile}}, true);
  t.appendToolOutput("t", hostile);
  t.addDiff("p\x1b[Ha\x9bth", hostile);
  t.addNotice(hostile, "warn");
  t.addError(hostile);
  t.addStatus(hostile);
  t.addPlan(hostile, {hostile});
  t.addUser(hostile);
  const std::string& out = t.render(60);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b) {
      // Only colour sequences may pass: ESC, "[", digits and semicolons, then "m". Should an
      // escape be cut off at the end of the text, out[i + 1] or out[j] reads the string's
      // terminating NUL, so the assertion fails instead of the scan running past the end.
      ASSERT_EQ(out[i + 1], '[');
      std::size_t j = i + 2;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      ASSERT_EQ(out[j], 'm') << "escape at " << i;
      i = j;
      continue;
    }
    ASSERT_TRUE(c >= 0x20 || c == '\n') << "control " << int(c) << " at " << i;
  }
  // The reply was the first entry added, so it sits at index 0. Cleaning happens while drawing;
  // the stored body keeps the bytes as they came.
  EXPECT_EQ(t.entries[0]->body.str(), hostile);
  // The title arrived with a control string in the middle, "to…ol". It reads TOOL only if the
  // whole sequence goes, its text included, and the two halves join.
  EXPECT_NE(out.find("TOOL"), std::string::npos);
}

// A colour the runtime opens and never closes stops at the end of its line, before the padding.
TEST(TranscriptRender, RuntimeColoursDoNotLeak) {
  ui::Transcript t;
  t.appendToken("\x1b[41mred background\nsecond line");
  t.addStatus("after");
  const std::string text = t.render(30);
  const auto lines = tui::splitLines(text);
  ASSERT_EQ(lines.size(), 4u);
  // The columns add up to the pane: 2 of indent, 14 of text and 14 blanks make 30. The reset
  // stands before the blanks, so the background does not run to the edge, and the next row does
  // not open the colour again.
  EXPECT_EQ(lines[1], "  \x1b[41mred background\x1b[0m" + std::string(14, ' '));
  EXPECT_EQ(lines[2], "  second line" + std::string(17, ' '));
  EXPECT_EQ(lines[3].substr(0, 2), "\x1b[");  // the status line opens its own style
}

// The cached drawing must be byte-identical to drawing everything again.
TEST(TranscriptRender, CacheMatchesAFullRender) {
  ui::Transcript t;
  t.limit = 12;
  t.addNotice("Runtime ready · route", "info");
  t.addUser("first prompt");
  t.addPlan("goal", {"a", "b"});
  t.openTool("t1", "read", Value{{"path", "x"}}, false);
  t.appendToken("streamed ");
  // The cached text is copied before renderUncached runs, so the comparison does not depend on
  // what the second drawing does to the transcript.
  auto check = [&](int w, const char* what) {
    SCOPED_TRACE(what);
    const std::string cached = t.render(w);
    EXPECT_EQ(cached, t.renderUncached(w));
  };
  check(70, "first render");
  check(70, "nothing changed");
  t.appendToken("reply");
  check(70, "token into the newest entry");
  // Opening an id that is already known updates its card in place, above the reply that has
  // started since. A cache that redraws only the newest entry would miss this.
  t.openTool("t1", "", nullptr, true);  // an older entry changes
  check(70, "older entry changed");
  t.appendToolOutput("t1", "output");
  t.closeTool("t1", "", "ok", "", true);
  check(70, "tool closed");
  t.appendToken("more");  // a new reply after the tool
  check(70, "entry pushed");
  t.appendToken(" and more");
  check(70, "streaming after a push");
  t.addDiff("f", "+a\n-b");
  t.sealAgent();  // changes the entry just before the newest
  check(70, "sealed an older reply");
  check(33, "resized");
  check(70, "resized back");

  // Changing the palette alters no entry, only the colours in the drawn text, so the cache must
  // notice it on its own. The palette is shared by the whole process, which is why the original is
  // applied again before going on.
  const std::string before = t.render(70);
  const auto original = ui::findPalette("Rezi Aurora");
  const auto sunset = ui::findPalette("Sunset");
  ASSERT_TRUE(original && sunset);
  ui::applyPalette(*sunset);
  check(70, "palette changed");
  EXPECT_NE(t.render(70), before);
  ui::applyPalette(*original);
  check(70, "palette back");

  // Twenty statuses alone overrun the limit of 12, so entries leave the front while others join
  // the back between two drawings.
  for (int i = 0; i < 20; ++i) {
    t.addStatus("status " + std::to_string(i));
    t.appendToken("tok");
  }
  check(70, "entries trimmed");
  EXPECT_EQ(t.entries.size(), 12u);
  // Writing to an entry's fields goes round the transcript's operations, so touch() must follow:
  // it tells the cache that the rows drawn for that entry are out of date.
  t.entries.back()->title = "changed outside the operations";
  t.entries.front()->body = "changed too";
  t.entries.front()->touch();
  t.entries.back()->touch();
  check(70, "touched");
  t.entries.clear();
  check(70, "cleared");
}

}  // namespace

namespace {

// Pieces that break the drawing when a reply is drawn on from where it stopped: words cut
// between tokens, words longer than a row, wide and joined characters, colours, control
// strings waiting for their terminator, carriage returns, tabs and broken UTF-8.
const char* const kTrickyPieces[] = {
    "plain words that wrap ",
    "averyveryverylongwordthatnevercomestoanendwithinonerowofthepane",
    " ",
    "日本語のテキスト",
    "👨\u200d👩\u200d👧 ",
    "\u0e01\u0e33 e\u0301 ",
    "\x1b[32mgreen\x1b[0m ",
    "\x1b[",
    "1;31mred ",
    "\x1b]0;title",
    "\x07"
    "after the title ",
    "\x1b]8;;open string\nnext line ",
    "\r",
    "\n",
    "\r\n",
    "over\rwritten ",
    "\ttab\t",
    "\xe2\x82",
    "\xac euro ",
    "\xff broken ",
    "\n\n",
    "   spaced    out   ",
    "\xc2\x9b"
    "2Jc1 ",
};

}  // namespace

// Streaming into a reply draws on from the last settled row; after every chunk the result
// must be byte-identical to drawing the whole transcript from scratch.
TEST(TranscriptRender, StreamedReplyMatchesAFullRender) {
  // A fixed seed makes a failure repeat exactly. The low bits of such a generator have short
  // periods, so they are shifted away before the modulo picks a piece or a length. The state runs
  // on across rounds, which gives each round its own sequence.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int w : {8, 23, 61}) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE("width " + std::to_string(w) + " round " + std::to_string(round));
      ui::Transcript t;
      t.addUser("q");
      std::string sent;
      for (int piece = 0; piece < 40; ++piece) {
        const std::string text = kTrickyPieces[next() % std::size(kTrickyPieces)];
        // Cut the piece into tokens of 1 to 7 bytes, so sequences split anywhere.
        for (std::size_t at = 0; at < text.size();) {
          // At least one byte is taken, so the loop ends, and never more than the piece has left.
          // A cut may fall inside a UTF-8 character or an escape, which must then be drawn as
          // unfinished and redrawn once the rest arrives.
          const std::size_t n = std::min<std::size_t>(1 + next() % 7, text.size() - at);
          t.appendToken(std::string_view(text).substr(at, n));
          sent += text.substr(at, n);
          at += n;
          // Drawing after each token, not just at the end, is what makes the next one resume from
          // a half-finished state.
          const std::string cached = t.render(w);
          ASSERT_EQ(cached, t.renderUncached(w))
              << "after " << sent.size() << " bytes: " << ::testing::PrintToString(sent);
        }
      }
      t.sealAgent();
      EXPECT_EQ(t.render(w), t.renderUncached(w));
    }
  }
}

// A token into a long reply draws only the reply's last rows, not the whole reply, and the
// lines the transcript hands on say so.
TEST(TranscriptRender, StreamingDrawsOnlyTheEnd) {
  ui::Transcript t;
  t.addUser("q");
  for (int i = 0; i < 20000; ++i) t.appendToken("word" + std::to_string(i) + (i % 500 == 499 ? "\n" : " "));
  const auto& first = t.lines(80);
  // The limits below mean something only if the reply is long; on a short one a full redraw would
  // pass them too.
  ASSERT_GT(first.size(), 2000u);
  // The text above ends in a line break, as 19999 % 500 is 499, so "more " starts a fresh row.
  // "words" leaves a word open that " to" then ends, and the last token opens a style halfway
  // through a word.
  for (const char* token : {"more ", "words", " to", "\n", "come\x1b[1m bold"}) {
    SCOPED_TRACE(token);
    t.appendToken(token);
    // lines() does the drawing that the next two checks measure, so they come before the full
    // comparison, which draws again.
    const std::size_t total = t.lines(80).size();
    EXPECT_LT(t.entries.back()->cache.reply.lastDrawn(), 400u);
    // At most the last three rows may differ from the drawing before; a holder of the lines can
    // keep the rest.
    EXPECT_GE(t.stableLines() + 3, total);
    EXPECT_EQ(t.render(80), t.renderUncached(80));
  }
}

// Between two drawings entries are pushed past the limit, several at a time, while an older
// one (a tool still running) changes: the joined lines follow with only the difference, and a
// viewport that follows them holds the same lines as one drawn from scratch.
TEST(TranscriptRender, JoinedLinesFollowPushesDropsAndOlderChanges) {
  ui::Transcript t;
  t.limit = 6;
  tui::Viewport view(60, 10);
  std::uint64_t held = 0;
  int drops = 0;
  // Brings the viewport up to date as a user of lines() would. lastChange() tells only of the
  // latest drawing, so the difference is used when exactly one was made since held; otherwise all
  // lines are set again. The front is dropped first because kept counts from the new first line:
  // of 10 held lines with 3 dropped and 5 kept, 7 remain, the first 5 stay and the new lines from
  // index 5 on replace the others.
  auto follow = [&] {
    const auto& lines = t.lines(60);
    if (t.renders() == held + 1) {
      const auto change = t.lastChange();
      view.dropFront(change.dropped);
      view.replaceTail(change.kept, std::span(lines).subspan(change.kept));
    } else {
      view.setLines(lines);
    }
    held = t.renders();
    // The lambda returns by value, so the caller gets a copy that stays valid through the drawings
    // that follow.
    return lines;
  };
  for (int turn = 0; turn < 8; ++turn) {
    const std::string n = std::to_string(turn);
    // One batch a drawing: the batches of a turn as frames may come between two frames.
    const std::vector<std::function<void()>> batches = {
        [&] { t.addUser("prompt " + n + "\nsecond line"); },
        [&] {
          t.openTool("call-" + n, "read_file", core::Value{}, true);
          t.appendToolOutput("call-" + n, "first output of " + n);
          t.appendToken("reply " + n);
        },
        [&] {
          t.appendToolOutput("call-" + n, "more output");  // an older entry changes
          t.addNotice("notice " + n, "info");
          t.addDiff("src/f" + n, "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n");
        },
        [&] { t.closeTool("call-" + n, "read_file", "ok", "", false); },
    };
    for (std::size_t b = 0; b < batches.size(); ++b) {
      SCOPED_TRACE(::testing::Message() << "turn " << turn << ", batch " << b);
      batches[b]();
      const auto lines = follow();
      if (t.lastChange().dropped > 0) {
        ++drops;
        EXPECT_EQ(t.stableLines(), 0u);  // a holder that keeps all copies again
      }
      EXPECT_EQ(t.render(60), t.renderUncached(60));
      ASSERT_EQ(view.totalLines(), static_cast<int>(lines.size()));
      for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(view.lineAt(static_cast<int>(k)), lines[k]);
      // The checks above may have drawn again; this sets held to the current count, so the next
      // batch is one drawing away and goes by the difference.
      follow();
    }
  }
  EXPECT_EQ(t.entries.size(), 6u);
  EXPECT_GT(drops, 10);  // the front was dropped without joining again
}

// A reply past its bound keeps its newest bytes under a note of how much went; a notice keeps
// its start with a note of how much was not kept.
TEST(TranscriptRender, LongRepliesAndNoticesAreCutWithANote) {
  ui::Transcript t;
  // With the blank added below, a chunk is exactly 64 KiB, so the full comparison in the loop runs
  // once for each MiB sent.
  const std::string chunk(64 * 1024 - 1, 'x');
  std::string sent;
  for (int i = 0; sent.size() <= ui::kReplyLimit; ++i) {
    t.appendToken(chunk + " ");
    sent += chunk + " ";
    if (i % 16 == 0) {
      EXPECT_EQ(t.render(60), t.renderUncached(60));
    }
  }
  const auto& body = t.entries.back()->body;
  EXPECT_LE(body.size(), ui::kReplyLimit);
  // What is kept must be the very end of what was sent, and the dropped count must make up the
  // difference. The note is only drawn: it is neither in the body nor in lastAgentText().
  EXPECT_EQ(body.view(), std::string_view(sent).substr(sent.size() - body.size()));
  EXPECT_EQ(body.droppedFront(), sent.size() - body.size());
  EXPECT_EQ(t.lastAgentText(), body.view());
  const auto lines = trimmedLines(t.render(60));
  EXPECT_EQ(lines[1], "  … 2.0 MiB of earlier text not kept");  // the cut takes the oldest 2 MiB
  t.appendToken("tail");
  EXPECT_EQ(t.render(60), t.renderUncached(60));

  // The headline and its line break are 9 bytes on top of a full limit, so 9 bytes are left out at
  // the end.
  t.addNotice("headline\n" + std::string(ui::kNoticeLimit, 'n'), "info");
  EXPECT_EQ(t.entries.back()->body.size(), ui::kNoticeLimit);
  EXPECT_EQ(trimmedLines(t.render(60)).back(), "  … 9 B more not kept");
  EXPECT_EQ(t.render(60), t.renderUncached(60));
}

// A long reply's cut takes the rows of what it keeps, drawn while the text streamed: the cut draws
// no more than what arrived with it and the row that ends, and the transcript reads as drawn from scratch.
TEST(TranscriptRender, ReplyCutDrawsNoKeptTextAgain) {
  ui::Transcript t;
  int cuts = 0;
  std::uint64_t dropped = 0;
  for (int i = 0; cuts < 2;) {
    std::string chunk;
    // Numbered words make the rows differ, so a row kept at the wrong place shows up. Line breaks
    // come at multiples of 1013, which is no multiple of the 400 words in a chunk, so they fall at
    // shifting places in it.
    for (int k = 0; k < 400; ++k, ++i) chunk += "t" + std::to_string(i) + (i % 1013 == 0 ? "\n" : " ");
    t.appendToken(chunk);
    // Drawn after each chunk, so that the rows of the kept text exist before a cut comes. A
    // changed droppedFront() is the sign that this chunk caused one.
    t.lines(80);
    const ui::Entry& reply = *t.entries.back();
    if (reply.body.droppedFront() == dropped) continue;
    ++cuts;
    dropped = reply.body.droppedFront();
    SCOPED_TRACE(testing::Message() << "cut " << cuts);
    EXPECT_LT(reply.cache.reply.lastDrawn(), 2 * chunk.size());  // what arrived, and the row it ends
    EXPECT_EQ(t.render(80), t.renderUncached(80));
  }
}

// Cut again and again, a reply and a tool's output still count all that went: what was sent less
// what is kept; the reply's note says the same.
TEST(TranscriptRender, RepeatedCutsCountAllThatWent) {
  struct Case {
    const char* what;
    void (*send)(ui::Transcript&, const std::string&);
    const char* separator;  // what the transcript puts between two chunks
    std::size_t bound;      // the size past which the body is cut
  };
  const Case cases[] = {
      {"reply", [](ui::Transcript& t, const std::string& c) { t.appendToken(c); }, "", ui::kReplyLimit},
      {"tool output", [](ui::Transcript& t, const std::string& c) { t.appendToolOutput("t", c); }, "\n",
       ui::kToolOutputLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::Transcript t;
    // Five chunks with their separators come close to the bound, and the loop sends more than
    // three bounds in all, so the body is cut several times.
    const std::string chunk(c.bound / 5 - 1, 'x');
    std::string sent;
    while (sent.size() <= 3 * c.bound) {
      // The separator is stored in the body as well, so it has to count in what was sent, or the
      // sums below would be off by one for each chunk.
      if (!sent.empty()) sent += c.separator;
      sent += chunk;
      c.send(t, chunk);
    }
    const auto& body = t.entries.back()->body;
    // Makes sure that cuts took place; without one, the dropped count would be zero and the checks
    // below would prove nothing.
    ASSERT_LT(body.size(), sent.size() / 2);
    EXPECT_EQ(body.droppedFront(), sent.size() - body.size());
    EXPECT_EQ(body.view(), std::string_view(sent).substr(sent.size() - body.size()));
    if (t.entries.back()->kind == ui::EntryKind::Agent) {
      EXPECT_EQ(trimmedLines(t.render(60))[1],
                "  … " + ui::byteCount(sent.size() - body.size()) + " of earlier text not kept");
    }
  }
}

// A runtime that says what a call does (its kind) gets a card that names the kind as a word,
// keeps the title as written, shows where the call works and that it waits for approval, and
// wraps an error instead of cutting it; without a kind the card is as before.
TEST(TranscriptRender, CardsThatSayWhatHappens) {
  // Output text has 34 columns in this box. "error: the file missing.txt was" takes 31, and " not"
  // would make 35, so the wrapped form breaks there, while the card without a kind fills the 34
  // with a cut.
  const std::string longError = "error: the file missing.txt was not found in the workspace END";
  struct Case {
    const char* name;
    std::string kind;
    std::string status;
    std::vector<std::string> locations;
    std::string output;
    Lines want;
  } cases[] = {
      {"waiting for approval",
       "execute",
       "waiting",
       {"listing.txt:3"},
       "",
       {"╭──────────────────────────────────────╮", "│ ◌ EXECUTE  ls -la | tee listing.txt  │",
        "│   listing.txt:3                      │", "│ waiting for approval                 │",
        "╰──────────────────────────────────────╯"}},
      {"a kind of two words, running",
       "switch_mode",
       "running",
       {},
       "",
       {"╭──────────────────────────────────────╮", "│ ◍ SWITCH MODE  ls -la | tee listing… │",
        "│ running…                             │", "╰──────────────────────────────────────╯"}},
      {"an error reads whole",
       "other",
       "error",
       {},
       longError,
       {"╭──────────────────────────────────────╮", "│ ✖ TOOL  ls -la | tee listing.txt     │",
        "│   error: the file missing.txt was    │", "│   not found in the workspace END     │",
        "╰──────────────────────────────────────╯"}},
      {"no kind: the card as before, an error cut",
       "",
       "error",
       {"ignored.txt"},
       longError,
       {"╭──────────────────────────────────────╮", "│ ✖ LS -LA | TEE LISTING.TXT           │",
        "│   error: the file missing.txt was n… │", "╰──────────────────────────────────────╯"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Transcript t;
    t.openTool("k1", "ls -la | tee listing.txt", Value::Object{}, true);
    // The card must be open under this id before it is described. The kind "other" reads as TOOL,
    // an underscore becomes a blank, and without a kind the location is not shown and the title is
    // in capitals.
    t.describeTool("k1", c.kind, c.locations, c.status);
    // The empty title passed on closing leaves the one from openTool in place, as the expected
    // error cards show.
    if (c.status == "error") t.closeTool("k1", "", "error", c.output, false);
    EXPECT_EQ(trimmedLines(t.entries.back()->render(42)), c.want);
  }
}
