// Syntax colours: which language a fence, a path or a shebang names, the tokens each grammar's
// queries give, an incremental parse giving what a whole parse gives at every split, the
// palettes' token styles, code blocks streamed into a reply, and coloured diffs.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tui/renderer.h"
#include "tui/text.h"
#include "ui/overlays/approval_options.h"
#include "ui/syntax/diff_colours.h"
#include "ui/syntax/grammars.h"
#include "ui/syntax/highlight.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/transcript/transcript.h"

namespace {

using ui::syntax::Token;

std::string nameOf(const ui::syntax::Grammar* g) { return g ? std::string(g->name) : "-"; }

TEST(SyntaxGrammars, NamesPathsAndShebangs) {
  // text is the grammar name that all three lookups have to give; a null first means that the case
  // has no shebang to try. The fence column carries aliases, capitals, braces and trailing words:
  // CPP {.numberLines} still names cpp.
  struct Case {
    const char* text;
    const char* fence;  // findGrammar
    const char* path;   // grammarForPath
    const char* first;  // guessGrammar
  };
  const Case cases[] = {
      {"python", "python", "a/b.py", "#!/usr/bin/env python3\nprint(1)"},
      {"cpp", "c++", "src/x.hpp", nullptr},
      {"cpp", "CPP {.numberLines}", "x.cc", nullptr},
      {"typescript", "ts", "web/app.ts", "#!/usr/bin/env -S deno run"},
      {"tsx", "tsx", "App.TSX", nullptr},
      {"javascript", "js", "m.mjs", "#!/usr/bin/env node"},
      {"rust", "{.rust}", "lib.rs", nullptr},
      {"go", "golang", "main.go", nullptr},
      {"bash", "sh title=run.sh", "run.sh", "#!/bin/bash -e"},
      {"json", "json", "package.json", nullptr},
      {"c", "c", "x.h", nullptr},
      {"diff", "patch", "fix.diff", nullptr},
      {"python", "py", "t.pyi", "#!/usr/bin/python3.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nameOf(ui::syntax::findGrammar(c.fence)), c.text);
    EXPECT_EQ(nameOf(ui::syntax::grammarForPath(c.path)), c.text);
    if (c.first) {
      EXPECT_EQ(nameOf(ui::syntax::guessGrammar(c.first)), c.text);
    }
  }
  // Near misses for the three lookups. A fence word must match in full, so pythonic is not python;
  // .py alone is a file name without an extension; and a shebang counts only at the very start of
  // the text, so one below a comment is not used.
  for (const char* none : {"", "text", "pythonic", "{}", "   "})
    EXPECT_EQ(ui::syntax::findGrammar(none), nullptr) << none;
  for (const char* none : {"Makefile", "a.txt", "dir.py/", ".py"})
    EXPECT_EQ(ui::syntax::grammarForPath(none), nullptr) << none;
  for (const char* none : {"print(1)", "#!", "#!/usr/bin/env", "#!/usr/bin/perl", "# comment\n#!/bin/sh"})
    EXPECT_EQ(ui::syntax::guessGrammar(none), nullptr) << none;
}

struct Sample {
  const char* lang;
  std::string text;
  // Pieces of the text and the token of their first byte.
  std::vector<std::pair<const char*, Token>> marks;
};

// Built once on first use and shared by the token, growing-text and streaming tests, so a new
// entry is tested by all three. lang must be a name findGrammar knows, and text must end with a
// line break, since the streaming test puts the closing fence right behind it. A piece is looked
// for at its first occurrence, which is why some are longer than their token: "area(r" and "1,"
// pin down which one is meant.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> kSamples = {
      {"python",
       "import os\n\ndef area(r: float) -> float:\n    \"\"\"Doc.\"\"\"\n    # circle\n    return 3.14 * r "
       "** 2\n"
       "print(f\"{area(2)}\", 'x', None)\n",
       {{"import", Token::Keyword},
        {"def", Token::Keyword},
        {"\"\"\"Doc", Token::String},
        {"# circle", Token::Comment},
        {"3.14", Token::Number},
        {"return", Token::Keyword},
        {"'x'", Token::String},
        {"None", Token::Constant},
        {"area(r", Token::Function}}},
      {"cpp",
       "#include <vector>\n// sum\ntemplate <typename T>\nint sum(const std::vector<T>& v) {\n  int s = "
       "0x10;\n"
       "  for (auto x : v) s += x;\n  return s; /* done */\n}\nauto t = \"text\";\n",
       {{"#include", Token::Keyword},
        {"// sum", Token::Comment},
        {"template", Token::Keyword},
        {"0x10", Token::Number},
        {"return", Token::Keyword},
        {"/* done", Token::Comment},
        {"\"text\"", Token::String},
        {"for", Token::Keyword}}},
      {"typescript",
       "interface P { name: string; age?: number }\n// greet\nexport function greet(p: P): string {\n"
       "  const n = 42;\n  return `hi ${p.name}` + 'x';\n}\n",
       {{"interface", Token::Keyword},
        {"// greet", Token::Comment},
        {"export", Token::Keyword},
        {"42", Token::Number},
        {"`hi", Token::String},
        {"'x'", Token::String},
        {"string;", Token::Type},
        {"const", Token::Keyword}}},
      {"tsx",
       "const A = () => <div className=\"a\">{1}</div>; // c\n",
       {{"const", Token::Keyword}, {"\"a\"", Token::String}, {"// c", Token::Comment}}},
      {"javascript",
       "let x = 10; // ten\nif (x > 1) { console.log(\"big\"); }\n",
       {{"let", Token::Keyword},
        {"10", Token::Number},
        {"// ten", Token::Comment},
        {"\"big\"", Token::String},
        {"if", Token::Keyword}}},
      {"rust",
       "// r\nfn main() {\n    let v: u32 = 7;\n    println!(\"{}\", v);\n}\n",
       {{"// r", Token::Comment},
        {"fn", Token::Keyword},
        {"let", Token::Keyword},
        {"7", Token::Number},
        {"\"{}\"", Token::String},
        {"u32", Token::Type}}},
      {"go",
       "package main\n\n// m\nfunc main() {\n\tx := 5\n\tfmt.Println(\"go\", x)\n}\n",
       {{"package", Token::Keyword},
        {"// m", Token::Comment},
        {"func", Token::Keyword},
        {"5", Token::Number},
        {"\"go\"", Token::String}}},
      {"bash",
       "#!/bin/bash\n# say\nif [ -n \"$1\" ]; then\n  echo 'hi' 3\nfi\n",
       {{"# say", Token::Comment}, {"if", Token::Keyword}, {"'hi'", Token::String}, {"fi", Token::Keyword}}},
      {"json",
       "{\"a\": 1, \"b\": [true, null, \"s\"]}\n",
       {{"1,", Token::Number}, {"true", Token::Constant}, {"\"s\"", Token::String}}},
      {"c",
       "/* c */\nstatic int n = 3;\nint f(void) { return n; }\n",
       {{"/* c", Token::Comment},
        {"static", Token::Keyword},
        {"3", Token::Number},
        {"return", Token::Keyword}}},
      {"diff",
       "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n ctx\n",
       {{"--- a", Token::Keyword},
        {"@@", Token::Function},
        {"-old", Token::Deleted},
        {"+new", Token::Inserted},
        {" ctx", Token::Text}}},
  };
  return kSamples;
}

TEST(SyntaxTokens, EachGrammarNamesKeywordsStringsCommentsAndNumbers) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.lang);
    const ui::syntax::Grammar* g = ui::syntax::findGrammar(s.lang);
    ASSERT_NE(g, nullptr);
    const std::vector<Token> tokens = ui::syntax::highlight(g, s.text);
    ASSERT_EQ(tokens.size(), s.text.size());
    for (const auto& [piece, want] : s.marks) {
      const std::size_t at = s.text.find(piece);
      ASSERT_NE(at, std::string::npos) << piece;
      EXPECT_EQ(static_cast<int>(tokens[at]), static_cast<int>(want)) << piece;
    }
  }
}

// A text fed to one highlighter in pieces is coloured, after every piece, as a parse of that
// much text alone colours it; and the first byte it says changed is no later than the first
// that did.
TEST(SyntaxTokens, GrowingTextColoursAsTheWholeText) {
  for (const Sample& s : samples()) {
    const ui::syntax::Grammar* g = ui::syntax::findGrammar(s.lang);
    for (const std::size_t step : {1u, 2u, 5u, 13u}) {
      SCOPED_TRACE(std::string(s.lang) + " step " + std::to_string(step));
      ui::syntax::Highlighter h;
      std::vector<Token> before;
      // The bound is one step past the end so that the last round covers the whole text, with min
      // cutting the length back. For 10 bytes and step 4 the prefixes are 4, 8 and 10 bytes long.
      for (std::size_t at = step; at < s.text.size() + step; at += step) {
        const std::string_view prefix = std::string_view(s.text).substr(0, std::min(at, s.text.size()));
        const std::size_t said = h.update(g, prefix);
        const std::vector<Token> whole = ui::syntax::highlight(g, prefix);
        ASSERT_EQ(h.tokens(), whole) << "after " << prefix.size() << " bytes";
        // Finds the first byte whose colour differs from the previous round, or the old length if
        // no old byte changed. before is never longer than whole, so indexing whole is in range.
        std::size_t first = 0;
        while (first < before.size() && before[first] == whole[first]) ++first;
        // Claiming too early only costs repeated work, but claiming too late would leave a caller
        // that redraws from there with stale colours, so the check goes one way.
        EXPECT_LE(said, first);
        before = whole;
      }
    }
  }
}

TEST(SyntaxTokens, PastTheBoundTheRestIsPlain) {
  std::string text;
  for (std::size_t i = 0; i < ui::syntax::kMaxLines + 10; ++i) text += "x = 1\n";
  const std::vector<Token> tokens = ui::syntax::highlight(ui::syntax::findGrammar("py"), text);
  const std::size_t last = text.size() - 3;  // the last line's "1"
  EXPECT_EQ(tokens[last], Token::None);
  EXPECT_EQ(tokens[4], Token::Number);
  ui::syntax::Highlighter h;
  // Grown in steps, one of them ending right at the bound's line break: the bound is where it was.
  const std::size_t atBound = 6 * ui::syntax::kMaxLines;
  // Six bytes a line puts the bound at 6 * kMaxLines. The sizes stop one byte before the last
  // allowed line break, right behind it, and four bytes into the next line, where an error of one
  // in counting lines would show. One Highlighter goes through all of them and has to agree with a
  // fresh parse each time.
  for (const std::size_t size : {std::size_t{60}, atBound - 1, atBound, atBound + 4, text.size()}) {
    h.update(ui::syntax::findGrammar("py"), text.substr(0, size));
    EXPECT_EQ(h.tokens(), ui::syntax::highlight(ui::syntax::findGrammar("py"), text.substr(0, size))) << size;
  }
}

tui::Color colourOf(const tui::Style& s) { return *s.fg(); }

// Relative luminance as WCAG defines it: the sRGB channels are made linear, then weighted, green
// most. Black gives 0 and white 1.
double luminance(tui::Color c) {
  auto f = [](int v) {
    const double x = v / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
}

// The WCAG contrast ratio, lighter over darker, so the order of the arguments does not matter. It
// runs from 1 for equal colours to 21 for black on white, (1 + 0.05) / (0 + 0.05).
double contrast(tui::Color a, tui::Color b) {
  const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
  return x > y ? x / y : y / x;
}

// In every palette, keywords, strings, comments and numbers differ in colour, and every token
// reads on the surface and on the canvas light terminals are painted with.
TEST(SyntaxStyles, EveryPaletteTellsTheTokensApartAndKeepsThemReadable) {
  for (const ui::Palette& p : ui::palettes()) {
    SCOPED_TRACE(p.name);
    ui::applyPalette(p);
    const std::vector<Token> main = {Token::Keyword, Token::String, Token::Comment, Token::Number};
    for (std::size_t i = 0; i < main.size(); ++i) {
      for (std::size_t j = i + 1; j < main.size(); ++j) {
        const tui::Color a = colourOf(ui::syntax::tokenStyle(main[i])),
                         b = colourOf(ui::syntax::tokenStyle(main[j]));
        // The distance is the sum of the channel differences: (200, 100, 50) and (180, 120, 70)
        // are 20 + 20 + 20 = 60 apart, which just passes.
        EXPECT_GE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 60) << i << " " << j;
      }
    }
    // Walks the enum by number, so a token is checked only if its value lies from Keyword to
    // Variable; one added outside that range would go untested here.
    for (int t = static_cast<int>(Token::Keyword); t <= static_cast<int>(Token::Variable); ++t) {
      const tui::Color c = colourOf(ui::syntax::tokenStyle(static_cast<Token>(t)));
      EXPECT_GE(contrast(c, ui::colorCanvas), 4.0) << t;
      EXPECT_GE(contrast(c, ui::colorSurface), 3.5) << t;
    }
  }
  ui::applyPalette(ui::palettes().front());
}

// The colour of the first cell showing `needle` in a drawing.
std::optional<tui::CellColor> fgAt(const std::string& drawn, std::string_view needle, int width) {
  for (std::string_view line : tui::splitLines(drawn)) {
    const tui::Frame f = tui::parseFrame(std::string(line), width, 1, tui::ColorProfile::TrueColor);
    std::string text;
    // For each byte of text, the cell it came from. A cell can hold a character of several bytes,
    // so after a box-drawing sign or an accent the byte offset and the column are no longer the
    // same. The search goes line by line, and a needle with a line break in it is never found.
    std::vector<int> column;
    for (int x = 0; x < width; ++x) {
      for (char c : f.at(x, 0).text) {
        text.push_back(c);
        column.push_back(x);
      }
    }
    const std::size_t at = text.find(needle);
    if (at != std::string::npos) return f.at(column[at], 0).style.fg;
  }
  return std::nullopt;
}

// Draws one letter in the style and reads it back, so the expected colour takes the same way
// through escapes and parsing as the drawn one and the two can be compared.
tui::CellColor cellColour(const tui::Style& s) {
  return tui::parseFrame(s.render("x"), 1, 1, tui::ColorProfile::TrueColor).at(0, 0).style.fg;
}

// Code blocks streamed into a reply at several split points: after every piece the drawing is
// the whole text's, and the finished reply shows each token in its colour.
TEST(SyntaxMarkdown, StreamedBlocksDrawAsTheWholeText) {
  ui::applyPalette(ui::palettes().front());
  for (const Sample& s : samples()) {
    const std::string source = std::string("Here:\n\n```") + s.lang + "\n" + s.text + "```\n\nDone.";
    for (const std::size_t step : {1u, 3u, 7u, 64u}) {
      SCOPED_TRACE(std::string(s.lang) + " step " + std::to_string(step));
      ui::Transcript t;
      t.markdown = true;
      for (std::size_t at = 0; at < source.size(); at += step) {
        t.appendToken(std::string_view(source).substr(at, step));
        // A difference here means that an old drawing was kept after a new piece changed it.
        // Checking after each piece matters because a half-arrived fence or string may be drawn
        // differently from the finished one.
        ASSERT_EQ(t.render(100), t.renderUncached(100)) << "after " << at + step << " bytes";
      }
      t.sealAgent();
      const std::string drawn = t.render(100);
      ASSERT_EQ(drawn, t.renderUncached(100));
      // The larger steps end in the same text and their drawing has just been compared with the
      // uncached one, so looking up the colours once is enough.
      if (step != 1) continue;
      for (const auto& [piece, want] : s.marks) {
        if (want == Token::Text || std::string_view(piece).find('\n') != std::string_view::npos) continue;
        const auto fg = fgAt(drawn, piece, 100);
        ASSERT_TRUE(fg) << piece;
        EXPECT_EQ(*fg, cellColour(ui::syntax::tokenStyle(want))) << piece;
      }
    }
  }
}

TEST(SyntaxMarkdown, OffOrUnnamedDrawsCodeInOneColour) {
  ui::applyPalette(ui::palettes().front());
  const tui::CellColor code = cellColour(ui::styleMdCode);
  struct Case {
    const char* source;
    bool on;
  };
  // Three ways to end without a grammar in use: colours switched off, a fence with no name, and a
  // name that findGrammar does not know. The keyword and the number must then share the code
  // colour.
  const Case cases[] = {
      {"```python\ndef f(): return 1\n```", false},
      {"```\ndef f(): return 1\n```", true},
      {"```text\ndef f(): return 1\n```", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ui::syntax::setSyntaxEnabled(c.on);
    ui::Transcript t;
    t.markdown = true;
    t.addAgentText(c.source);
    const std::string drawn = t.render(60);
    EXPECT_EQ(fgAt(drawn, "def", 60), code);
    EXPECT_EQ(fgAt(drawn, "1", 60), code);
  }
  ui::syntax::setSyntaxEnabled(true);
}

TEST(SyntaxDiff, ChangedWordsAreThoseOutsideTheCommonRun) {
  struct Case {
    const char* a;
    const char* b;
    const char* changedA;  // the bytes of a marked, as '^'
    const char* changedB;
  };
  // Marks are per byte. The two return lines share "return a " and " b;", which leaves only byte
  // 9, the operator. An addition at the end marks nothing in a and all seven bytes of "  # one" in
  // b.
  const Case cases[] = {
      {"return a + b;", "return a - b;", "         ^   ", "         ^   "},
      {"x = 1", "x = 1  # one", "     ", "     ^^^^^^^"},
      {"foo(bar)", "baz(bar)", "^^^     ", "^^^     "},
      {"", "new", "", "^^^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const auto [a, b] = ui::syntax::changedWords(c.a, c.b);
    auto marks = [](const std::vector<bool>& v) {
      std::string s;
      for (bool x : v) s += x ? '^' : ' ';
      return s;
    };
    EXPECT_EQ(marks(a), c.changedA);
    EXPECT_EQ(marks(b), c.changedB);
  }
}

// A markdown runtime's diff: markers in the diff's colours, code in syntax colours, changed
// words on a tint; a plain runtime's diff is drawn exactly as without colours.
TEST(SyntaxDiff, MarkdownRuntimesDiffsAreColouredPlainOnesUnchanged) {
  ui::applyPalette(ui::palettes().front());
  const std::string diff =
      "--- a/m.py\n+++ b/m.py\n@@ -1,3 +1,3 @@\n def f():\n-    return 1\n+    return 2  # two\n x = 'k'\n";
  ui::syntax::setDiffColours(false);
  // The baseline, drawn with colours off; the later drawings are measured against it. With colours
  // off the path has no effect, so passing it or not gives the same result.
  const std::string plain = ui::renderDiff(diff, 60, "m.py");
  EXPECT_EQ(plain, ui::renderDiff(diff, 60));
  ui::syntax::setDiffColours(true);
  const std::string coloured = ui::renderDiff(diff, 60, "m.py");
  EXPECT_EQ(tui::stripEscapes(coloured), tui::stripEscapes(plain));
  EXPECT_EQ(ui::renderDiff(diff, 60, "notes.txt"), plain);  // no language: as before
  // One string for each line of the diff: 0 and 1 are the file headers, 2 the hunk line, 3 the
  // unchanged def, 4 the deleted line, 5 the added one and 6 the unchanged assignment.
  const std::vector<std::string> lines = ui::syntax::colourDiffLines(diff, *ui::syntax::findGrammar("py"));
  ASSERT_EQ(lines.size(), 7u);
  auto cellAt = [](const std::string& line, int x) {
    return tui::parseFrame(line, 60, 1, tui::ColorProfile::TrueColor).at(x, 0).style;
  };
  // Column 0 holds the marker, so code columns are one further right: in "+    return 2  # two"
  // the keyword starts at 5, the number is at 12 and the comment starts at 15.
  EXPECT_EQ(cellAt(lines[4], 0).fg, cellColour(ui::styleDiffDel));
  EXPECT_EQ(cellAt(lines[5], 0).fg, cellColour(ui::styleDiffAdd));
  EXPECT_EQ(cellAt(lines[5], 5).fg, cellColour(ui::styleSyntaxKeyword));  // "return"
  EXPECT_EQ(cellAt(lines[5], 15).fg, cellColour(ui::styleSyntaxComment));
  EXPECT_EQ(cellAt(lines[5], 5).bg, cellAt(lines[5], 0).bg);   // "return" is in both
  EXPECT_NE(cellAt(lines[5], 12).bg, cellAt(lines[5], 5).bg);  // "2" changed
  EXPECT_NE(cellAt(lines[4], 12).bg, cellAt(lines[4], 5).bg);  // "1" changed
  EXPECT_EQ(cellAt(lines[6], 5).fg, cellColour(ui::styleSyntaxString));
  ui::syntax::setDiffColours(false);
}

// An agent's edit in the approval dialog: its diff in the colours of the file its "+++" line
// names, as the transcript draws it.
TEST(SyntaxDiff, TheApprovalDialogColoursTheDiffAsItsFile) {
  ui::applyPalette(ui::palettes().front());
  core::Frame f;
  f.diff = "--- a/src/m.py\n+++ b/src/m.py\n@@ -1,1 +1,1 @@\n-x = 1\n+x = 2  # two\n";
  ui::Overlay o;
  ui::openApprovalOptions(o, f);
  // Switched on after the dialog was opened and before its lines are drawn, so the colours have to
  // be chosen at drawing time.
  ui::syntax::setDiffColours(true);
  const std::vector<std::string> shown = ui::approvalDiffLines(o, 60, 20);
  const std::string drawn = ui::renderDiff(f.diff, 60, "src/m.py");
  std::vector<std::string> want;
  for (const auto line : tui::splitLines(drawn)) want.emplace_back(line);
  EXPECT_EQ(shown, want);
  // Without this, the comparison above could also pass with no colours at all: the drawing given a
  // path has to differ from the one without.
  EXPECT_NE(ui::renderDiff(f.diff, 60, "src/m.py"), ui::renderDiff(f.diff, 60));
  ui::syntax::setDiffColours(false);
}

}  // namespace
