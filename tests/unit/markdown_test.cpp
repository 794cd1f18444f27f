// Replies drawn as Markdown: what each element looks like at a width, what its colours mean,
// and that a reply streamed token by token is drawn as the whole text would be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol.h"
#include "tui/renderer.h"
#include "tui/text.h"
#include "ui/base/settings.h"
#include "ui/session/model.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/transcript/markdown.h"
#include "ui/transcript/transcript.h"

namespace {

// A drawn row as cells, and its text with trailing blanks dropped.
struct Row {
  tui::Frame frame;
  std::string text;
};

Row cellsOf(const std::string& row, int width = 200) {
  Row r{tui::parseFrame(row, width, 1, tui::ColorProfile::TrueColor), {}};
  for (int x = 0; x < width; ++x) r.text += r.frame.at(x, 0).text;
  while (!r.text.empty() && r.text.back() == ' ') r.text.pop_back();
  return r;
}

std::vector<std::string> texts(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(cellsOf(row).text);
  return out;
}

// The style of the first cell of `needle` in the drawn rows; fails when it is not drawn.
tui::CellStyle styleOf(const std::vector<std::string>& rows, std::string_view needle) {
  for (const auto& row : rows) {
    const Row r = cellsOf(row);
    // Cells hold whole graphemes: find the column by walking the cells' text.
    std::string text;
    std::vector<int> column;
    for (int x = 0; x < r.frame.width; ++x) {
      const std::string& t = r.frame.at(x, 0).text;
      for (std::size_t i = 0; i < t.size(); ++i) column.push_back(x);
      text += t;
    }
    const std::size_t at = text.find(needle);
    if (at != std::string::npos) return r.frame.at(column[at], 0).style;
  }
  ADD_FAILURE() << "not drawn: " << needle;
  return {};
}

tui::CellColor fgOf(const tui::Style& s) {
  return tui::parseFrame(s.render("x"), 1, 1, tui::ColorProfile::TrueColor).at(0, 0).style.fg;
}

class Markdown : public ::testing::Test {
 protected:
  void SetUp() override { ui::applyPalette(ui::palettes().front()); }
};

TEST_F(Markdown, ElementsAtAWidth) {
  struct Case {
    const char* name;
    std::string source;
    int cells;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"heading and paragraph",
       "# Title\n\nSome *soft*\nwrapped text.",
       40,
       {"Title", "", "Some soft wrapped text."}},
      {"paragraph wraps at blanks", "one two three four five", 9, {"one two", "three", "four five"}},
      {"bullets nest with a hanging indent",
       "- first item that wraps\n  - inner\n- second",
       16,
       {"• first item", "  that wraps", "  ◦ inner", "• second"}},
      {"numbers keep their start", "3. three\n4. four", 20, {"3. three", "4. four"}},
      {"task list", "- [x] done\n- [ ] open", 20, {"☑ done", "☐ open"}},
      {"a capital X marks a task done too", "- [X] done\n- [ ] open", 20, {"☑ done", "☐ open"}},
      {"quote has a bar", "> quoted words here", 12, {"│ quoted", "│ words here"}},
      {"fenced code keeps indentation and a label",
       "```py\ndef f():\n    return 1\n```",
       30,
       {"▎ py", "▎ def f():", "▎     return 1"}},
      {"code breaks after a blank, not inside a word",
       "```\nalpha beta gamma\n```",
       14,
       {"▎ alpha beta", "▎ gamma"}},
      {"rule spans the width", "a\n\n---\n\nb", 6, {"a", "", "──────", "", "b"}},
      {"link shows its target once",
       "[docs](https://x.io/d) and https://y.io",
       60,
       {"docs (https://x.io/d) and https://y.io"}},
      {"entities are decoded, controls from them dropped",
       "a &amp; b &#27;[2J &#x202E;c",
       30,
       {"a & b [2J c"}},
      {"table fits its columns",
       "| a | b |\n|---|--:|\n| x | 10 |",
       30,
       {"┌───┬────┐", "│ a │  b │", "├───┼────┤", "│ x │ 10 │", "└───┴────┘"}},
      {"a wide table's columns shrink and wrap",
       "| name | words |\n|---|---|\n| k | one two three |",
       20,
       {"┌──────┬───────────┐", "│ name │ words     │", "├──────┼───────────┤", "│ k    │ one two   │",
        "│      │ three     │", "└──────┴───────────┘"}},
      {"a table that cannot fit falls back to its source",
       "| a | b | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |",
       12,
       {"| a | b | c", "| d |", "|---|---|---", "|---|", "| 1 | 2 | 3", "| 4 |"}},
      {"escape sequences in the reply are not drawn",
       "red \x1b[31mtext\x1b]0;title\x07 end",
       30,
       {"red text end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = ui::markdownRows(c.source, c.cells, true);
    EXPECT_EQ(texts(rows), c.rows);
    for (const auto& row : rows) EXPECT_LE(tui::width(row), c.cells) << row;
    // The only OSC a row holds is the drawing's own hyperlink.
    for (const auto& row : rows) {
      for (std::size_t at = row.find("\x1b]"); at != std::string::npos; at = row.find("\x1b]", at + 1))
        EXPECT_EQ(row.compare(at, 5, "\x1b]8;;"), 0) << row;
    }
  }
}

// Link text carries a hyperlink to its target, for http, https and file targets only; the
// target shown after the text is not part of it.
TEST_F(Markdown, LinksCarryTheirTarget) {
  const auto rows = ui::markdownRows(
      "[docs](https://x.io/d) then https://y.io/p then [bad](javascript:alert) then [f](file:///tmp/a.md) "
      "then [sp](<https://x.io/a b>)",
      200, true);
  ASSERT_EQ(rows.size(), 1u);
  const Row r = cellsOf(rows[0]);
  struct Case {
    const char* text;
    std::string link;
  };
  const Case cases[] = {
      {"docs", "https://x.io/d"},
      {"(https://x.io/d)", ""},
      {"https://y.io/p", "https://y.io/p"},
      {"bad", ""},
      {"(javascript", ""},
      {" (file:///tmp/a.md)", ""},
      {"sp", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t at = r.text.find(c.text);
    ASSERT_NE(at, std::string::npos) << r.text;
    // The text is ASCII: its byte offset is its column.
    for (std::size_t i = 0; i < std::string_view(c.text).size(); ++i)
      EXPECT_EQ(r.frame.linkOf(r.frame.at(static_cast<int>(at + i), 0)), c.link) << i;
  }
  const std::size_t f = r.text.find("f (file");
  EXPECT_EQ(r.frame.linkOf(r.frame.at(static_cast<int>(f), 0)), "file:///tmp/a.md");
}

TEST_F(Markdown, ColoursAndAttributesMeanTheElement) {
  const std::vector<std::string> rows = ui::markdownRows(
      "# One\n\n## Two\n\n### Three\n\nplain *em* **strong** ~~gone~~ `code` [link](https://l.io)\n\n"
      "```\nblock\n```\n\n- [x] done\n\n> said\n",
      60, true);
  struct Case {
    const char* text;
    std::optional<tui::CellColor> fg;
    std::uint8_t attrs;
  };
  const std::vector<Case> cases = {
      {"One", fgOf(ui::styleMdHeading1), tui::kBold},
      {"Two", fgOf(ui::styleMdHeading2), tui::kBold},
      {"Three", fgOf(ui::styleMdHeading3), tui::kBold},
      {"plain", tui::CellColor{}, 0},
      {"em", std::nullopt, tui::kItalic},
      {"strong", std::nullopt, tui::kBold},
      {"gone", std::nullopt, tui::kStrike},
      {"code", fgOf(ui::styleMdCode), 0},
      {"block", fgOf(ui::styleMdCode), 0},
      {"▎", fgOf(ui::styleMdCodeBar), 0},
      {"link", fgOf(ui::styleMdLink), tui::kUnderline},
      {"(https://l.io)",
       tui::CellColor{tui::CellColor::Kind::Rgb, 0, ui::colorTextMuted.r, ui::colorTextMuted.g,
                      ui::colorTextMuted.b},
       0},
      {"☑", fgOf(ui::styleMdTaskDone), 0},
      {"said", fgOf(ui::styleMdQuote), tui::kItalic},
  };
  // The heading colours tell the levels apart.
  EXPECT_NE(fgOf(ui::styleMdHeading1), fgOf(ui::styleMdHeading2));
  EXPECT_NE(fgOf(ui::styleMdHeading2), fgOf(ui::styleMdHeading3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const tui::CellStyle s = styleOf(rows, c.text);
    if (c.fg) {
      EXPECT_EQ(s.fg, *c.fg);
    }
    EXPECT_EQ(s.attrs & c.attrs, c.attrs);
  }
}

// Every palette gives the Markdown styles their own colours from that palette.
TEST_F(Markdown, EveryPaletteHasTheStyles) {
  for (const ui::Palette& p : ui::palettes()) {
    SCOPED_TRACE(p.name);
    ui::applyPalette(p);
    EXPECT_EQ(ui::styleMdHeading1.fg(), p.accent);
    EXPECT_EQ(ui::styleMdLink.fg(), p.info);
    EXPECT_EQ(ui::styleMdTaskDone.fg(), p.success);
  }
  ui::applyPalette(ui::palettes().front());
}

// Streams `source` into a Markdown reply in pieces of `step` bytes; after every piece the drawn
// transcript must equal a drawing from scratch, and `check` sees the rows so far.
void streamIn(std::string_view source, std::size_t step, int width,
              const std::function<void(const std::string&, std::string_view)>& check) {
  ui::Transcript t;
  t.markdown = true;
  for (std::size_t at = 0; at < source.size(); at += step) {
    t.appendToken(source.substr(at, step));
    const std::string drawn = t.render(width);
    ASSERT_EQ(drawn, t.renderUncached(width)) << "after " << at + step << " bytes";
    check(drawn, source.substr(0, std::min(at + step, source.size())));
  }
  t.sealAgent();
  ASSERT_EQ(t.render(width), t.renderUncached(width));
}

TEST_F(Markdown, AFenceStreamedAcrossTokensIsCodeFromTheStart) {
  const std::string source = "Here:\n\n```cpp\nint x = 1;\nint y = 2;\n```\n\nDone.";
  streamIn(source, 3, 40, [](const std::string& drawn, std::string_view sent) {
    EXPECT_EQ(drawn.find("```"), std::string::npos) << sent;
    if (sent.find("int x") != std::string_view::npos && drawn.find("int x") != std::string::npos) {
      EXPECT_NE(drawn.find("▎"), std::string::npos) << "open fence drawn as code: " << sent;
    }
  });
}

TEST_F(Markdown, ATableGrowsRowByRowWithoutShowingItsSource) {
  const std::string source = "Results:\n\n| k | v |\n|---|---|\n| a | 1 |\n| b | 2 |\n";
  streamIn(source, 2, 40, [](const std::string& drawn, std::string_view sent) {
    EXPECT_EQ(drawn.find("| k"), std::string::npos) << sent;
    EXPECT_EQ(drawn.find("|---"), std::string::npos) << sent;
    if (sent.ends_with("| 1 |\n")) {
      EXPECT_NE(tui::stripEscapes(drawn).find("│ a │ 1 │"), std::string::npos);
    }
  });
}

// A reply holding every element, and the text that could fool drawing on from the last row
// (bare links growing, a definition's title closing, an underscore that stops being emphasis,
// entities, escapes, a table's header), streamed in pieces cut at every kind of place: after
// every piece the rows are those of the whole text drawn from scratch.
TEST_F(Markdown, StreamingDrawsWhatTheWholeTextDraws) {
  const std::string source =
      "# Title\n\nSome *emphasis*, **strong**, ~~gone~~ and `code`, with a [link](https://example.com/a) "
      "and www.example.org plus mail@example.com and http://x.example.com/p. Also _a_b and &amp; &copy "
      "and 3 < 4 > 2, a \\*star\\* and a line  \nbroken, then words that run on well past the width of "
      "the pane so they wrap over several rows, it's \"quoted\" (aside) 50% + 1 = {x} ^ $y; done.\n\n"
      "[ref]: /url \"a title\"\nSee [ref] again and again.\n\n"
      "Setext heading\n---\n\n"
      "> a quote that goes on\n> and on with **bold\n> inside**\n\n"
      "- one item that is long enough to wrap in a narrow pane\n- two\n  - nested www.deep.example\n"
      "- [x] done task\n- [ ] open task\n\n"
      "1. first\n2. second\n   ```py\n   print(1)  \n   ```\n\n"
      "| key | value |\n|:---|---:|\n| a | one two three four |\n| b | 2 |\n\n"
      "---\n\n"
      "```cpp\nint main() {\n  return 0; // a comment long enough to wrap in a narrow pane ok\n}\n```\n\n"
      "    indented code\n\n"
      "Soft\nbreaks go on\n  indented\n      deeply, then\nback\\\nhard and a line  \nbroken\n"
      "a | pipe\n---|---\nand\n\n[def]:\nlocal\n\nSee [def], a line\n===\n\n"
      "- item\nlazy line\n> quoted\nlazy *em\nphasis* ok\n\n"
      "![alt text](pic.png) \x1b[31mred\x1b[0m and\ttab, last words";
  // Piece sizes that stand for words: a word and the blank after it, a blank (or line break)
  // and the word after it, or that with each line break a piece of its own.
  constexpr std::size_t kWordBlank = 0, kBlankWord = 1000, kBreakAlone = 1001;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // piece sizes, repeated
    int width;
  };
  const Case cases[] = {
      {"a byte at a time", {1}, 40},
      {"two bytes", {2}, 60},
      {"three bytes", {3}, 89},
      {"uneven pieces", {5, 1, 8, 2, 13}, 50},
      {"words", {kWordBlank}, 72},
      {"words after blanks", {kBlankWord}, 64},
      {"line breaks alone", {kBreakAlone}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Transcript t;
    t.markdown = true;
    std::size_t at = 0;
    for (std::size_t k = 0; at < source.size(); ++k) {
      std::size_t n = c.sizes[k % c.sizes.size()];
      if (n == kBreakAlone && source[at] == '\n') {
        n = 1;
      } else if (n == kBreakAlone) {
        const std::size_t word = std::min(source.find_first_not_of(' ', at), source.size() - 1);
        const std::size_t blank = source.find_first_of(" \n", word + 1);
        n = (blank == std::string::npos ? source.size() : blank) - at;
      } else if (n == kWordBlank || n == kBlankWord) {
        const std::size_t blank = source.find_first_of(" \n", at + 1);
        const std::size_t end =
            blank == std::string::npos ? source.size() : blank + (n == kWordBlank ? 1 : 0);
        n = end - at;
      }
      t.appendToken(source.substr(at, n));
      at += n;
      ASSERT_EQ(t.render(c.width), t.renderUncached(c.width)) << "after " << at << " bytes";
    }
    t.sealAgent();
    ASSERT_EQ(t.render(c.width), t.renderUncached(c.width));
  }
}

// Code blocks whose lines are drawn on without parsing the chunk again: each text is sent in two
// pieces cut at every byte (so line breaks arrive alone, first, last or several at once), and
// in small steps; after every piece the rows are those of the whole text. They hold lines of
// blanks, lines that become or almost become a closing fence, lines wrapped over several rows,
// tabs, a string that runs over lines (colours of earlier lines change), and blocks whose lines
// lose their indentation (an indented fence, a list, a quote).
TEST_F(Markdown, CodeLinesStreamedWithLineBreaksDrawAsTheWholeText) {
  const std::string wide(70, 'w');
  const std::string sources[] = {
      "Fix:\n\n```python\nx = 1\n   \n    \n\n\ny = \"\"\"a\nb\"\"\"  # " + wide +
          " end\n\tz = 2\n  ``\n```\n\nafter",
      "```\nplain \n  ``\n   ```  \nafter the fence\n",
      "~~~text\n~~\n~~~~x\n    ~~~\n" + wide + " " + wide + "\n~~~ \nnext",
      "```py\n" + wide + wide + "\n\n\n",
      "  ```py\n  indented opener\n    x = 1\n x\n  ```\n",
      "  ```\n  a\n   b\n\n    c\n",
      "- item\n  ```\n  in list\n    more\nout\n",
      "> ```\n> quoted\n>  more\nlazy\n",
  };
  constexpr int kWidth = 40;
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    for (std::size_t cut = 0; cut <= source.size(); ++cut) {
      ui::Transcript t;
      t.markdown = true;
      for (const std::size_t from : {std::size_t{0}, cut}) {
        t.appendToken(std::string_view(source).substr(from, from == 0 ? cut : std::string::npos));
        ASSERT_EQ(t.render(kWidth), t.renderUncached(kWidth)) << "cut at " << cut;
      }
    }
    for (const std::size_t step : {1u, 2u, 5u}) {
      ui::Transcript t;
      t.markdown = true;
      for (std::size_t at = 0; at < source.size(); at += step) {
        t.appendToken(std::string_view(source).substr(at, step));
        ASSERT_EQ(t.render(kWidth), t.renderUncached(kWidth)) << "step " << step << " after " << at + step;
      }
      t.sealAgent();
      ASSERT_EQ(t.render(kWidth), t.renderUncached(kWidth));
    }
  }
}

// A paragraph parsed again keeps the rows it drew before only where nothing about them
// changed: a span closing, or a mark glued to the word a row ends in, changes where earlier rows
// break; a paragraph like the one drawn before may sit under another mark or link elsewhere.
// Streamed at every width, the rows are always those of the whole text.
TEST_F(Markdown, RowsKeptFromTheParseBeforeAreTheWholeTextsRows) {
  const std::string words = "a b c d e f g h i j k l m n o p q r s t u v w x y z";
  struct Case {
    std::string start;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"intro",
       {" the", " parser", " reads", " `next()`", ",", " and", " it's", " **fast**", " again.", "\n",
        " see"}},
      {"intro",
       {" a", " *lean", " word", " list", " ends*", " here", " [a", " link", " text](http://x.example/a)"}},
      {"intro", {" tail", " www.example", ".org", " and", " more", "&amp", ";", " words", " __x", "__", "y"}},
      {"- [ ] " + words + "\n- " + words, {" *q*"}},
      {"[" + words + "](http://one.example) end", {"\n\n[" + words + "](http://two.example) end", " *q*"}},
  };
  for (const Case& c : cases) {
    for (int width = 14; width <= 44; ++width) {
      SCOPED_TRACE(c.start + c.tokens[0] + " at " + std::to_string(width));
      ui::Transcript t;
      t.markdown = true;
      t.appendToken(c.start);
      ASSERT_EQ(t.render(width), t.renderUncached(width));
      for (int round = 0; round < 3; ++round) {
        for (const std::string& token : c.tokens) {
          t.appendToken(token);
          ASSERT_EQ(t.render(width), t.renderUncached(width)) << token;
        }
      }
    }
  }
}

// Words appended to a paragraph or to a code line are drawn on from the last row: only what
// arrived is read again.
TEST_F(Markdown, WordsAppendedToTheLastBlockAreNotParsedAgain) {
  for (const std::string start : {"intro\n\nsome words", "```sh\necho one"}) {
    SCOPED_TRACE(start);
    ui::Transcript t;
    t.markdown = true;
    t.appendToken(start);
    (void)t.render(40);
    for (int i = 0; i < 30; ++i) {
      t.appendToken(" word");
      ASSERT_EQ(t.render(40), t.renderUncached(40));
      EXPECT_EQ(t.entries.back()->cache.markdown.lastDrawn(), 5u);
    }
  }
}

// A reply longer than a chunk, with a code block across the cut: only the open chunk is parsed
// again per token, and the block carries on in code rows without a second label.
TEST_F(Markdown, ALongReplyParsesOnlyItsOpenChunk) {
  std::string source = "intro\n\n```sh\n";
  while (source.size() < 3 * ui::kChunkLimit) source += "echo line " + std::to_string(source.size()) + "\n";
  source += "```\n\nafter";
  ui::Transcript t;
  t.markdown = true;
  t.appendToken(source.substr(0, source.size() - 10));
  (void)t.render(80);
  t.appendToken(source.substr(source.size() - 10));
  const std::string drawn = t.render(80);
  EXPECT_EQ(drawn, t.renderUncached(80));
  EXPECT_LE(t.entries.back()->cache.markdown.lastDrawn(), ui::kChunkLimit + 64);
  std::size_t labels = 0;
  const std::string plain = tui::stripEscapes(drawn);
  for (std::string_view line : tui::splitLines(plain)) {
    const std::size_t end = line.find_last_not_of(' ');
    if (end != std::string_view::npos && line.substr(0, end + 1) == "  ▎ sh") ++labels;
  }
  EXPECT_EQ(labels, 1u);
  EXPECT_EQ(drawn.find("```"), std::string::npos);
  EXPECT_NE(drawn.find("after"), std::string::npos);
}

TEST(MarkdownChunks, EndOnlyWhereTheTextDecides) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t at;
    bool blank;
  };
  const std::size_t none = std::string_view::npos;
  const std::vector<Case> cases = {
      {"after a blank line, at a new block", "a\n\nb", 3, true},
      {"not before the next line starts", "a\n\n", none, false},
      {"an indented line continues the block", "- a\n\n  b\n\nc", 10, true},
      {"nothing inside a fence", "```\n\nx\n```\n\ny", 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::ChunkEnd end = ui::findChunkEnd(c.text, 0, {});
    EXPECT_EQ(end.at, c.at);
    if (c.at != none) {
      EXPECT_EQ(end.blankBefore, c.blank);
    }
  }
}

TEST(MarkdownSetting, FollowsTheRuntimeUnlessSet) {
  struct Case {
    const char* env;
    std::vector<std::string> capabilities;
    bool markdown;
  };
  const std::vector<Case> cases = {
      {"", {"tools", "markdown"}, true}, {"auto", {"tools"}, false},    {"on", {}, true},
      {"OFF", {"markdown"}, false},      {"bogus", {"markdown"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    ui::Options opts{"/tmp/ws", "", "", std::nullopt};
    opts.settings = ui::readSettings([&](const char* name) {
      return std::string_view(name) == "KORVANE_MARKDOWN" ? std::string(c.env) : std::string();
    });
    auto m = ui::Model::create(opts);
    core::Frame f;
    f.kind = core::FrameKind::Ready;
    f.capabilities = c.capabilities;
    m.applyFrame(f);
    m.script->appendToken("**x**");
    EXPECT_EQ(m.script->entries.back()->markdown, c.markdown);
    EXPECT_EQ(m.script->render(40).find("**x**") == std::string::npos, c.markdown);
  }
}

}  // namespace

namespace {

// A reply cut to its newest bytes carries on from its kept rows: the end is drawn as a drawing
// from scratch draws it, and no row is lost or doubled at the cut.
TEST_F(Markdown, AReplyCutAtItsFrontKeepsItsLaterRows) {
  ui::Transcript t;
  t.markdown = true;
  std::string piece;
  for (int i = 0; piece.size() < (256u << 10); ++i) piece += "para " + std::to_string(i) + " *text*\n\n";
  for (std::size_t sent = 0; sent < ui::kReplyLimit + (1u << 20); sent += piece.size()) {
    t.appendToken(piece);
    (void)t.render(60);
  }
  ASSERT_GT(t.entries.back()->body.droppedFront(), 0u);
  t.appendToken("last words");
  const std::string drawn = t.render(60);
  const std::string whole = t.renderUncached(60);
  const std::size_t tail = 4000;
  EXPECT_EQ(drawn.substr(drawn.size() - tail), whole.substr(whole.size() - tail));
  EXPECT_NEAR(static_cast<double>(drawn.size()), static_cast<double>(whole.size()), 200.0);
}

}  // namespace
