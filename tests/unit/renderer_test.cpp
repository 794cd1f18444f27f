#include "tui/renderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tui/color_profile.h"
#include "tui/text.h"

namespace tui {
namespace {

// A minimal terminal: the sequences the renderer emits, applied to a grid of cells, with the
// wide-character rule real terminals follow (overwriting either half of a wide grapheme
// blanks the other half). Used to check that the bytes really produce the frame.
class FakeTerminal {
 public:
  FakeTerminal(int w, int h) { resize(w, h); }
  void resize(int w, int h) {
    w_ = w;
    h_ = h;
    cells_.assign(static_cast<std::size_t>(w) * h, Cell{});
    links_.assign(cells_.size(), std::string());
  }

  void apply(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      if (bytes[pos] == '\x1b') {
        const std::size_t n = escapeBytes(bytes, pos);
        control(bytes.substr(pos, n));
        pos += n;
        continue;
      }
      ASSERT_GE(static_cast<unsigned char>(bytes[pos]), 0x20) << "control byte reached the terminal";
      const std::size_t end = graphemeEnd(bytes, pos);
      put(std::string(bytes.substr(pos, end - pos)));
      pos = end;
    }
    EXPECT_EQ(link_, "") << "a hyperlink outlives the frame";
  }
  // The hyperlink target of a cell ("" when none).
  const std::string& linkAt(int cx, int cy) const { return links_[static_cast<std::size_t>(cy) * w_ + cx]; }

  const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y) * w_ + x]; }
  int x = 0, y = 0;
  // How far this terminal advances for a grapheme; real terminals disagree on some.
  std::function<int(const std::string&)> cellsOf = [](const std::string& g) {
    return std::min(clusterCells(g), 2);
  };

 private:
  Cell& cell(int cx, int cy) { return cells_[static_cast<std::size_t>(cy) * w_ + cx]; }

  void blankWide(int cx) {
    Cell& c = cell(cx, y);
    if (c.width == 0 && cx > 0) cell(cx - 1, y) = Cell{" ", cell(cx - 1, y).style, 1};
    if (c.width == 2 && cx + 1 < w_) cell(cx + 1, y) = Cell{" ", c.style, 1};
  }

  void put(std::string g) {
    const int cells = cellsOf(g);
    ASSERT_GE(cells, 1) << "zero-width cluster written";
    ASSERT_TRUE(x + cells <= w_ && y < h_) << "write past the edge at " << x << "," << y;
    blankWide(x);
    if (cells == 2) blankWide(x + 1);
    cell(x, y) = Cell{g, pen_, static_cast<uint8_t>(cells)};
    links_[static_cast<std::size_t>(y) * w_ + x] = link_;
    if (cells == 2) {
      cell(x + 1, y) = Cell{"", pen_, 0};
      links_[static_cast<std::size_t>(y) * w_ + x + 1] = link_;
    }
    x += cells;
  }

  static std::vector<int> params(std::string_view p) {
    std::vector<int> out;
    int cur = 0;
    bool have = false;
    for (char c : p) {
      if (c == ';') {
        out.push_back(have ? cur : 0);
        cur = 0;
        have = false;
      } else if (c >= '0' && c <= '9') {
        cur = cur * 10 + (c - '0');
        have = true;
      }
    }
    out.push_back(have ? cur : 0);
    return out;
  }

  void control(std::string_view seq) {
    if (seq.starts_with("\x1b]8;")) {
      ASSERT_TRUE(seq.ends_with("\x1b\\")) << "hyperlink not ended by ST";
      const std::string_view body = seq.substr(4, seq.size() - 6);
      link_ = std::string(body.substr(body.find(';') + 1));
      return;
    }
    if (seq.size() < 3 || seq[1] != '[') return;  // OSC and the like change no cells
    const char final = seq.back();
    // A link left open across a jump or an erase would take in cells it does not name.
    if (final == 'H' || final == 'C' || final == 'K') {
      EXPECT_EQ(link_, "") << "hyperlink open at " << seq.substr(1);
    }
    const std::string_view p = seq.substr(2, seq.size() - 3);
    if (!p.empty() && (p[0] == '?' || p[0] == '<' || p[0] == '>')) return;  // modes
    const std::vector<int> v = params(p);
    switch (final) {
      case 'H':
        y = std::max(v[0], 1) - 1;
        x = v.size() > 1 ? std::max(v[1], 1) - 1 : 0;
        break;
      case 'C':
        x += std::max(v[0], 1);
        break;
      case 'G':
        x = std::max(v[0], 1) - 1;
        break;
      case 'K':
        // Back colour erase: the cleared cells take the pen's colours (an erase with the
        // wrong pen shows as cells of the wrong style).
        if (x < w_) blankWide(x);
        for (int i = x; i < w_; ++i) {
          cell(i, y) = Cell{" ", pen_, 1};
          links_[static_cast<std::size_t>(y) * w_ + i].clear();
        }
        break;
      case 'm':
        sgr(v);
        break;
      default:
        FAIL() << "unexpected sequence " << seq.substr(1);
    }
  }

  void sgr(const std::vector<int>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      switch (v[i]) {
        case 0:
          pen_ = CellStyle{};
          break;
        case 1:
          pen_.attrs |= kBold;
          break;
        case 2:
          pen_.attrs |= kFaint;
          break;
        case 3:
          pen_.attrs |= kItalic;
          break;
        case 4:
          pen_.attrs |= kUnderline;
          break;
        case 7:
          pen_.attrs |= kReverse;
          break;
        case 22:
          pen_.attrs &= static_cast<uint8_t>(~(kBold | kFaint));
          break;
        case 23:
          pen_.attrs &= static_cast<uint8_t>(~kItalic);
          break;
        case 24:
          pen_.attrs &= static_cast<uint8_t>(~kUnderline);
          break;
        case 27:
          pen_.attrs &= static_cast<uint8_t>(~kReverse);
          break;
        case 39:
          pen_.fg = CellColor{};
          break;
        case 49:
          pen_.bg = CellColor{};
          break;
        case 38:
        case 48: {
          CellColor& c = v[i] == 38 ? pen_.fg : pen_.bg;
          if (v[i + 1] == 5) {
            c = CellColor::indexed(v[i + 2]);
            i += 2;
          } else {
            c = CellColor::rgb(static_cast<uint8_t>(v[i + 2]), static_cast<uint8_t>(v[i + 3]),
                               static_cast<uint8_t>(v[i + 4]));
            i += 4;
          }
          break;
        }
        default:
          if (v[i] >= 30 && v[i] <= 37)
            pen_.fg = CellColor::indexed(v[i] - 30);
          else if (v[i] >= 40 && v[i] <= 47)
            pen_.bg = CellColor::indexed(v[i] - 40);
          else if (v[i] >= 90 && v[i] <= 97)
            pen_.fg = CellColor::indexed(v[i] - 82);
          else if (v[i] >= 100 && v[i] <= 107)
            pen_.bg = CellColor::indexed(v[i] - 92);
          else
            ADD_FAILURE() << "unexpected SGR " << v[i];
      }
    }
  }

  int w_ = 0, h_ = 0;
  std::vector<Cell> cells_;
  std::vector<std::string> links_;
  CellStyle pen_;
  std::string link_;
};

void expectShows(const FakeTerminal& t, const Frame& f) {
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const Cell& want = f.at(x, y);
      const Cell& got = t.at(x, y);
      ASSERT_EQ(got.text, want.text) << "at " << x << "," << y;
      ASSERT_EQ(got.width, want.width) << "at " << x << "," << y;
      ASSERT_EQ(got.style, want.style) << "at " << x << "," << y;
      ASSERT_EQ(t.linkAt(x, y), f.linkOf(want)) << "at " << x << "," << y;
    }
}

std::string rowText(const Frame& f, int y) {
  std::string s;
  for (int x = 0; x < f.width; ++x) s += f.at(x, y).text;
  return s;
}

std::string garbage(int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y)
    s += "\x1b[" + std::to_string(y + 1) + "H\x1b[7m" + std::string(static_cast<std::size_t>(w), 'Z') +
         "\x1b[m";
  return s;
}

TEST(ParseFrame, LaysTextOutOnTheGrid) {
  struct Case {
    const char* name;
    std::string content;
    int width, height;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"plain", "ab\ncd", 4, 3, {"ab  ", "cd  ", "    "}},
      {"cut at the width", "abcdef", 4, 1, {"abcd"}},
      {"lines beyond the height dropped", "a\nb\nc", 2, 2, {"a ", "b "}},
      {"wide graphemes take two cells", "日本x", 5, 1, {"日本x"}},
      {"wide grapheme cut at the last column", "a日", 2, 1, {"a "}},
      {"combining mark stays with its base", "e\xCC\x81x", 3, 1, {"e\xCC\x81x "}},
      {"tab to the next stop of eight", "a\tb", 10, 1, {"a       b "}},
      {"control characters dropped",
       "a\rb\x07"
       "c\x7f\xC2\x9B"
       "d",
       5,
       1,
       {"abcd "}},
      {"unknown escapes dropped",
       "a\x1b]0;evil\x07"
       "b\x1b[2Jc\x1b[5;5Hd",
       5,
       1,
       {"abcd "}},
      {"invalid UTF-8 shown as U+FFFD",
       "a\xFF"
       "b",
       3,
       1,
       {"a\xEF\xBF\xBD"
        "b"}},
      {"CR LF is a line break", "a\r\nb", 2, 2, {"a ", "b "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame f = parseFrame(c.content, c.width, c.height, ColorProfile::TrueColor);
    ASSERT_EQ(static_cast<int>(c.rows.size()), f.height);
    for (int y = 0; y < f.height; ++y) EXPECT_EQ(rowText(f, y), c.rows[static_cast<std::size_t>(y)]);
  }
}

TEST(ParseFrame, ReadsStylesAndFitsColours) {
  struct Case {
    const char* name;
    ColorProfile profile;
    std::string content;
    CellStyle want;
  };
  const Case cases[] = {
      {"truecolour kept",
       ColorProfile::TrueColor,
       "\x1b[1;38;2;255;135;0;48;2;0;0;0mx",
       {CellColor::rgb(255, 135, 0), CellColor::rgb(0, 0, 0), kBold}},
      {"colon form", ColorProfile::TrueColor, "\x1b[38:2:1:2:3mx", {CellColor::rgb(1, 2, 3), {}, 0}},
      {"256: nearest cube colour",
       ColorProfile::Ansi256,
       "\x1b[38;2;255;135;0mx",
       {CellColor::indexed(208), {}, 0}},
      {"256: greys go to the ramp",
       ColorProfile::Ansi256,
       "\x1b[38;2;128;128;128mx",
       {CellColor::indexed(244), {}, 0}},
      {"16: nearest basic colour",
       ColorProfile::Ansi16,
       "\x1b[38;2;250;10;10mx",
       {CellColor::indexed(9), {}, 0}},
      {"16: indexed 256 mapped down", ColorProfile::Ansi16, "\x1b[48;5;21mx", {{}, CellColor::indexed(4), 0}},
      {"no colour keeps attributes",
       ColorProfile::NoColor,
       "\x1b[2;4;7;31;48;2;1;2;3mx",
       {{}, {}, kFaint | kUnderline | kReverse}},
      {"reset and partial resets",
       ColorProfile::TrueColor,
       "\x1b[1;4;31m\x1b[22;24m\x1b[0;3mx",
       {{}, {}, kItalic}},
      {"bright colours",
       ColorProfile::TrueColor,
       "\x1b[91;104mx",
       {CellColor::indexed(9), CellColor::indexed(12), 0}},
      {"malformed extended colour ignored",
       ColorProfile::TrueColor,
       "\x1b[38;2;999;0;0;1mx",
       {{}, {}, kBold}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame f = parseFrame(c.content, 2, 1, c.profile);
    EXPECT_EQ(f.at(0, 0).text, "x");
    EXPECT_EQ(f.at(0, 0).style, c.want);
  }
}

TEST(ParseFrame, StylesAfterTheCutStillApplyToTheNextLine) {
  const Frame f = parseFrame(
      "ab日\xCC\x81"
      "cd\x1b[1m\x1b]2;t\x07xy\ne",
      2, 2, ColorProfile::TrueColor);
  EXPECT_EQ(rowText(f, 0), "ab");
  EXPECT_EQ(f.at(0, 1).text, "e");
  EXPECT_EQ(f.at(0, 1).style.attrs, kBold);
}

TEST(ColorProfile, FollowsTheEnvironment) {
  struct Case {
    const char *noColor, *colorTerm, *term;
    ColorProfile want;
  };
  const Case cases[] = {
      {"1", "truecolor", "xterm-256color", ColorProfile::NoColor},
      {"", "truecolor", "xterm", ColorProfile::TrueColor},
      {nullptr, "24bit", nullptr, ColorProfile::TrueColor},
      {nullptr, "yes", "screen-256color", ColorProfile::Ansi256},
      {nullptr, nullptr, "xterm", ColorProfile::Ansi16},
      {nullptr, nullptr, nullptr, ColorProfile::Ansi16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.colorTerm ? c.colorTerm : "-") + "/" + (c.term ? c.term : "-"));
    EXPECT_EQ(detectColorProfile(c.noColor, c.colorTerm, c.term), c.want);
  }
}

std::string spinnerScreen(const char* glyph) {
  // A 120 × 40 screen: text everywhere, a coloured spinner on row 2.
  std::string s;
  for (int y = 0; y < 40; ++y) {
    if (y) s += '\n';
    if (y == 1) {
      s += "\x1b[38;2;229;192;123m";
      s += glyph;
      s += " \x1b[0mworking on it";
    } else {
      s += "\x1b[38;2;200;200;200mline ";
      s += std::to_string(y);
      s += " of the transcript with some words\x1b[0m";
    }
  }
  return s;
}

TEST(Renderer, SpinnerFrameIsSmall) {
  Renderer r(ColorProfile::TrueColor);
  View v;
  v.cursor = Cursor{2, 37};
  v.content = spinnerScreen("⣾");
  ASSERT_FALSE(r.render(v, 120, 40).empty());
  v.content = spinnerScreen("⣽");
  const std::string bytes = r.render(v, 120, 40);
  // Sync 16, move 4, colour 19, glyph 3, reset 3, cursor back 7.
  EXPECT_EQ(bytes, "\x1b[?2026h\x1b[2H\x1b[38;2;229;192;123m⣽\x1b[m\x1b[38;3H\x1b[?2026l");
  EXPECT_EQ(bytes.size(), 52u);
  EXPECT_LE(bytes.size(), 64u);
}

TEST(Renderer, TypedCharacterIsSmall) {
  Renderer r(ColorProfile::TrueColor);
  View v;
  auto composer = [](const std::string& text) {
    return spinnerScreen("⣾") + "\n\x1b[38;2;220;223;228m  " + text + "\x1b[0m";
  };
  v.content = composer("fix the bu");
  v.cursor = Cursor{12, 40};
  ASSERT_FALSE(r.render(v, 120, 41).empty());
  v.content = composer("fix the bug");
  v.cursor = Cursor{13, 40};
  const std::string bytes = r.render(v, 120, 41);
  // Sync 16, move 8, colour 19, "g", reset 3; the cursor is already where it belongs.
  EXPECT_EQ(bytes, "\x1b[?2026h\x1b[41;13H\x1b[38;2;220;223;228mg\x1b[m\x1b[?2026l");
  EXPECT_LE(bytes.size(), 64u);
}

TEST(ParseFrame, ACanvasStandsInForTheDefaultColours) {
  struct Case {
    const char* name;
    ColorProfile profile;
    std::string content;
    int x;
    CellStyle want;
  };
  const Canvas canvas{CellColor::rgb(192, 202, 245), CellColor::rgb(19, 22, 29)};
  const CellStyle painted{canvas.fg, canvas.bg, 0};
  const Case cases[] = {
      {"plain text", ColorProfile::TrueColor, "ab", 0, painted},
      {"blank past the text", ColorProfile::TrueColor, "ab", 3, painted},
      {"missing line", ColorProfile::TrueColor, "ab", 4 + 3, painted},
      {"own colours kept",
       ColorProfile::TrueColor,
       "[38;2;1;2;3;48;2;4;5;6mx",
       0,
       {CellColor::rgb(1, 2, 3), CellColor::rgb(4, 5, 6), 0}},
      {"reset goes back to the canvas", ColorProfile::TrueColor, "[1;31;42m[0mx", 0, painted},
      {"39 and 49 too", ColorProfile::TrueColor, "[31;42m[39;49mx", 0, painted},
      {"only the background set",
       ColorProfile::TrueColor,
       "[44mx",
       0,
       {canvas.fg, CellColor::indexed(4), 0}},
      {"16 colours", ColorProfile::Ansi16, "x", 0, {CellColor::indexed(7), CellColor::indexed(0), 0}},
      {"256 colours", ColorProfile::Ansi256, "x", 0, {CellColor::indexed(153), CellColor::indexed(234), 0}},
      {"no colour paints nothing", ColorProfile::NoColor, "x", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame f = parseFrame(c.content, 4, 2, c.profile, canvas);
    EXPECT_EQ(f.cells[static_cast<std::size_t>(c.x)].style, c.want);
  }
}

// A painted canvas must not make small frames dearer: the pen stays on the canvas between
// frames, so a typed character sets only what differs from it.
TEST(Renderer, APaintedCanvasKeepsSmallFramesSmall) {
  const Canvas canvas{CellColor::rgb(192, 202, 245), CellColor::rgb(19, 22, 29)};
  Renderer r(ColorProfile::TrueColor);
  FakeTerminal t(120, 41);
  View v;
  v.canvas = canvas;
  auto composer = [](const std::string& text) { return spinnerScreen("⣾") + "\n  " + text; };
  v.content = composer("fix the bu");
  v.cursor = Cursor{12, 40};
  t.apply(r.render(v, 120, 41));
  v.content = composer("fix the bug");
  v.cursor = Cursor{13, 40};
  const std::string bytes = r.render(v, 120, 41);
  t.apply(bytes);
  EXPECT_EQ(bytes, "\x1b[?2026h\x1b[41;13Hg\x1b[?2026l");
  v.content = spinnerScreen("⣽") + "\n  fix the bug";
  const std::string spin = r.render(v, 120, 41);
  t.apply(spin);
  EXPECT_LE(spin.size(), 64u);
  expectShows(t, parseFrame(v.content, 120, 41, ColorProfile::TrueColor, canvas));
}

TEST(Renderer, StyleChangesTurnOffOnlyWhatWentAway) {
  struct Case {
    const char* name;
    const char* from;  // SGR parameters of the first cell
    const char* to;    // of the second
    const char* want;  // the sequence between the two cells
  };
  const Case cases[] = {
      {"bold and background go", "1;38;2;245;158;11;48;2;26;30;40", "0;38;2;245;158;11", "\x1b[22;49m"},
      {"faint stays when bold goes", "1;2;31", "0;2;31", "\x1b[22;2m"},
      {"underline and reverse go", "4;7;38;2;1;2;3", "0;38;2;1;2;3", "\x1b[24;27m"},
      {"a reset and the colour are shorter", "4;7;31", "0;31", "\x1b[0;31m"},
      {"a reset is shorter", "1;3;4;7;38;2;1;2;3", "0;38;2;7;8;9", "\x1b[0;38;2;7;8;9m"},
      {"everything goes", "1;31", "0", "\x1b[m"},
      {"only additions", "31", "1;4;31", "\x1b[1;4m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer r(ColorProfile::TrueColor);
    View v;
    v.content = std::string("\x1b[") + c.from + "mA\x1b[" + c.to + "mB";
    const std::string out = r.render(v, 4, 1);
    EXPECT_NE(out.find(std::string("A") + c.want + "B"), std::string::npos) << out;
    FakeTerminal t(4, 1);
    t.apply(out);
    expectShows(t, parseFrame(v.content, 4, 1, ColorProfile::TrueColor));
  }
}

TEST(Renderer, IdenticalFrameWritesNothing) {
  Renderer r;
  View v;
  v.content = spinnerScreen("⣾");
  v.windowTitle = "Title";
  v.cursor = Cursor{3, 4};
  ASSERT_FALSE(r.render(v, 120, 40).empty());
  EXPECT_EQ(r.render(v, 120, 40), "");
}

TEST(Renderer, EveryFrameIsOneSynchronizedBlock) {
  Renderer r;
  View v;
  for (const char* content : {"a", "b\nc", "", "日本"}) {
    v.content = content;
    const std::string out = r.render(v, 10, 3);
    SCOPED_TRACE(content);
    ASSERT_GE(out.size(), 16u);
    EXPECT_EQ(out.substr(0, 8), "\x1b[?2026h");
    EXPECT_EQ(out.substr(out.size() - 8), "\x1b[?2026l");
    EXPECT_EQ(out.find("\x1b[?2026", 8), out.size() - 8);
  }
}

TEST(Renderer, ResizeAndClearRepaintEveryRowWithoutBlanking) {
  Renderer r;
  View v;
  v.content = "hello\nworld";
  r.render(v, 20, 5);
  FakeTerminal t(30, 6);
  t.apply(garbage(30, 6));  // what the repaint must cover
  const std::string out = r.render(v, 30, 6);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
  t.apply(out);
  expectShows(t, parseFrame(v.content, 30, 6, ColorProfile::TrueColor));

  r.invalidate();
  const std::string again = r.render(v, 30, 6);
  EXPECT_FALSE(again.empty());
  EXPECT_EQ(again.find("\x1b[2J"), std::string::npos);
  FakeTerminal t2(30, 6);
  t2.apply(garbage(30, 6));
  t2.apply(again);
  expectShows(t2, parseFrame(v.content, 30, 6, ColorProfile::TrueColor));
}

TEST(Renderer, ModesCursorAndTitleChangeOnlyWhenAsked) {
  Renderer r;
  View v;
  v.content = "x";
  v.windowTitle = "Korvane · a\x1b]2;pwned\x07\x1b[31m\xC2\x9B\x01";
  std::string first = r.render(v, 4, 2);
  EXPECT_NE(first.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(first.find("\x1b[?1002h\x1b[?1006h"), std::string::npos);
  EXPECT_NE(first.find("\x1b]2;Korvane · a\x07"), std::string::npos);
  EXPECT_NE(first.find("\x1b[?25l"), std::string::npos);

  v.cursor = Cursor{1, 1};
  EXPECT_EQ(r.render(v, 4, 2), "\x1b[?2026h\x1b[2;2H\x1b[?25h\x1b[?2026l");
  v.cursor = Cursor{9, 9};  // clamped into the screen
  EXPECT_EQ(r.render(v, 4, 2), "\x1b[?2026h\x1b[2;4H\x1b[?2026l");
  v.cursor.reset();
  v.mouseCellMotion = false;
  EXPECT_EQ(r.render(v, 4, 2), "\x1b[?2026h\x1b[?1002l\x1b[?1006l\x1b[?25l\x1b[?2026l");
}

TEST(Renderer, RandomFrameSequencesShowExactlyTheLastFrame) {
  std::mt19937 rng(12345);
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "x y",
                                           "日",
                                           "⣾",
                                           "é",
                                           "\n",
                                           "\n",
                                           "  ",
                                           "\t",
                                           "\x1b[1m",
                                           "\x1b[0m",
                                           "\x1b[7;2m",
                                           "\x1b[22m",
                                           "\x1b[38;2;10;20;30m",
                                           "\x1b[48;5;100m",
                                           "\x1b[39;49m",
                                           "\x1b[4m",
                                           "\x1b[24m",
                                           "\x1b[3m",
                                           "\x1b[23m",
                                           "\x1b[27m",
                                           "\x1b[1;2m",
                                           "\x1b]8;;https://a.example/\x1b\\",
                                           "\x1b]8;;file:///tmp/b\x1b\\",
                                           "\x1b]8;;\x1b\\"};
  for (int run = 0; run < 20; ++run) {
    Renderer r(ColorProfile::TrueColor);
    int w = 8, h = 4;
    FakeTerminal t(w, h);
    for (int frame = 0; frame < 40; ++frame) {
      if (rng() % 10 == 0) {
        w = 3 + static_cast<int>(rng() % 10);
        h = 1 + static_cast<int>(rng() % 5);
        t.resize(w, h);
      }
      View v;
      // Odd runs paint a canvas, now and then switching it off and on again.
      if (run % 2 == 1 && rng() % 8 != 0) v.canvas = {CellColor::rgb(200, 200, 200), CellColor::rgb(9, 9, 9)};
      const int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) v.content += pieces[rng() % pieces.size()];
      SCOPED_TRACE(::testing::Message() << "run " << run << " frame " << frame << " content " << v.content);
      t.apply(r.render(v, w, h));
      expectShows(t, parseFrame(v.content, w, h, ColorProfile::TrueColor, v.canvas));
      if (HasFatalFailure()) return;
    }
  }
}

std::string link(std::string_view url) { return "\x1b]8;;" + std::string(url) + "\x1b\\"; }

// Hyperlinks reach exactly the cells that name them: opened where they start, ended where they
// stop, before a jump and at the row's end; a diff writes a cell again when only its link
// changed; a target that is not allowed links nothing.
TEST(Renderer, HyperlinksReachOnlyTheirCells) {
  const std::string a = "https://a.example/x?y=1", b = "file:///tmp/b.txt";
  struct Case {
    const char* name;
    std::vector<std::string> frames;  // content shown one after the other, 6x2
    std::string wantLast;             // the last frame's bytes hold this
    std::string wantNot;              // and never this
  };
  const Case cases[] = {
      {"a link in the middle of a row",
       {"ab" + link(a) + "cd" + link("") + "ef"},
       link(a) + "cd" + link("") + "ef",
       ""},
      {"a link changed by a diff",
       {"ab" + link(a) + "cd", "ab" + link(b) + "cd"},
       link(b) + "cd" + link(""),
       "ab"},
      {"a linked cell overwritten by a plain cell", {"ab" + link(a) + "cd", "abcd"}, "cd", "]8;;h"},
      {"a link at the row's end stops there", {"abcd" + link(a) + "ef\ngh"}, link(a) + "ef" + link(""), ""},
      {"a link does not go past its line", {link(a) + "ab\ncd"}, "", ""},
      {"plain cells after a link keep their bytes",
       {"ab" + link(a) + "cd", "ab" + link(a) + "cd\nxy"},
       "xy",
       "]8;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer r(ColorProfile::TrueColor);
    FakeTerminal t(6, 2);
    std::string bytes;
    for (const std::string& content : c.frames) {
      View v;
      v.content = content;
      bytes = r.render(v, 6, 2);
      t.apply(bytes);
      expectShows(t, parseFrame(content, 6, 2, ColorProfile::TrueColor));
    }
    EXPECT_NE(bytes.find(c.wantLast), std::string::npos) << bytes;
    if (!c.wantNot.empty()) {
      EXPECT_EQ(bytes.find(c.wantNot), std::string::npos) << bytes;
    }
  }
  // Row ends: the cells of the next line are not linked.
  const Frame f = parseFrame(link(a) + "ab\ncd", 6, 2, ColorProfile::TrueColor);
  EXPECT_EQ(f.linkOf(f.at(1, 0)), a);
  EXPECT_EQ(f.linkOf(f.at(0, 1)), "");
}

TEST(Renderer, HyperlinksOnlyForAllowedTargets) {
  struct Case {
    const char* name;
    std::string url;
    bool linked;
  };
  const Case cases[] = {
      {"http", "http://a.example/", true},
      {"https", "https://a.example/p?q=1#f", true},
      {"file", "file:///home/u/notes.md", true},
      {"longest allowed", "https://a.example/" + std::string(kMaxLinkBytes - 18, 'x'), true},
      {"too long", "https://a.example/" + std::string(kMaxLinkBytes - 17, 'x'), false},
      {"other scheme", "javascript:alert(1)", false},
      {"ftp", "ftp://a.example/", false},
      {"no scheme", "a.example/path", false},
      {"blank inside", "https://a.example/a b", false},
      {"C1 control",
       "https://a.example/\xc2\x9b"
       "31m",
       false},
      {"escape inside", "https://a.example/\x1b[31mred", false},
      {"non-ASCII", "https://a.example/é", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linkAllowed(c.url), c.linked);
    const std::string content = "\x1b]8;;" + c.url + "\x1b\\ab";
    const Frame f = parseFrame(content, 4, 1, ColorProfile::TrueColor);
    EXPECT_EQ(f.linkOf(f.at(0, 0)), c.linked ? c.url : "");
    Renderer r(ColorProfile::TrueColor);
    View v;
    v.content = content;
    const std::string bytes = r.render(v, 4, 1);
    EXPECT_EQ(bytes.find("]8;") != std::string::npos, c.linked) << bytes;
    // Whatever the target held, nothing but the linked text reaches the row.
    EXPECT_EQ(f.at(0, 0).text + f.at(1, 0).text, "ab");
  }
  EXPECT_FALSE(linkAllowed("https://a.example/\x07"));
  EXPECT_FALSE(linkAllowed(""));
}

// The wheel must not turn into arrow keys while the mouse is released: a terminal that has
// alternate scroll on gets it off for that time and back when the mouse is taken back.
TEST(Renderer, AlternateScrollFollowsTheMouse) {
  Renderer r(ColorProfile::TrueColor);
  View v;
  v.content = "x";
  v.mouseCellMotion = false;
  EXPECT_EQ(r.render(v, 4, 1).find("1007"), std::string::npos);  // the terminal's setting is unknown
  EXPECT_EQ(r.noteAlternateScroll(true), "\x1b[?1007l");         // released already: off now
  v.mouseCellMotion = true;
  EXPECT_NE(r.render(v, 4, 1).find("\x1b[?1002h\x1b[?1006h\x1b[?1007h"), std::string::npos);
  v.mouseCellMotion = false;
  EXPECT_NE(r.render(v, 4, 1).find("\x1b[?1007l"), std::string::npos);
  EXPECT_EQ(r.noteAlternateScroll(false), "");  // a terminal with it off is left alone
  v.mouseCellMotion = true;
  EXPECT_EQ(r.render(v, 4, 1).find("1007"), std::string::npos);
}

TEST(Renderer, SanitizesTitles) {
  struct Case {
    const char *in, *want;
  };
  const Case cases[] = {
      {"Korvane · repo", "Korvane · repo"},
      {"a\x1b]2;x\x07"
       "b",
       "ab"},
      {"a\x07\x1b[31mb\r\n", "ab"},
      {"a\xC2\x9D"
       "b",
       "ab"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitizeTitle(c.in), c.want);
  }
}

// Bands of rows laid over the last frame: the terminal ends up showing the frame the full
// content would give, whatever the bands hold (styles, wide glyphs, a band from a column on).
TEST(Renderer, RowBandsShowWhatTheWholeFrameWould) {
  std::mt19937 rng(777);
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "x y",
                                           "\u65E5",
                                           "\u28FE",
                                           "\x1b[1m",
                                           "\x1b[0m",
                                           "\x1b[38;2;10;20;30m",
                                           "\x1b[48;5;100m",
                                           "\x1b[7m",
                                           "\x1b]8;;https://a.example/\x1b\\",
                                           "\x1b]8;;file:///b\x1b\\",
                                           "\x1b]8;;\x1b\\",
                                           "  "};
  auto tail = [&] {
    std::string l;
    for (int i = static_cast<int>(rng() % 8); i > 0; --i) l += pieces[rng() % pieces.size()];
    return l + "\x1b[m";
  };
  auto line = [&] { return "abcd" + tail(); };
  const int w = 12, h = 5;
  for (int run = 0; run < 30; ++run) {
    Renderer r(ColorProfile::TrueColor);
    FakeTerminal t(w, h);
    std::vector<std::string> rows(h);
    for (auto& l : rows) l = line();
    auto content = [&] {
      std::string c;
      for (int y = 0; y < h; ++y) c += (y ? "\n" : "") + rows[y];
      return c;
    };
    View v;
    v.content = content();
    v.cursor = Cursor{1, 4};
    t.apply(r.render(v, w, h));
    for (int step = 0; step < 10; ++step) {
      // Replace one or two whole rows, or a row from column 4 on (the left part kept).
      std::vector<RowBand> bands;
      const int top = static_cast<int>(rng() % (h - 1));
      if (rng() % 2) {
        rows[top] = line();
        rows[top + 1] = line();
        bands.push_back({top, 0, rows[top] + "\n" + rows[top + 1]});
      } else {
        const std::string rest = tail();
        rows[top] = "abcd" + rest;
        bands.push_back({top, 4, rest});
      }
      SCOPED_TRACE(::testing::Message() << "run " << run << " step " << step << " content " << content());
      const std::optional<std::string> bytes = r.renderRows(bands, w, h);
      ASSERT_TRUE(bytes.has_value());
      t.apply(*bytes);
      const Frame want = parseFrame(content(), w, h, ColorProfile::TrueColor);
      expectShows(t, want);
      ASSERT_TRUE(*r.frame() == want);
      EXPECT_EQ(t.x, 1);  // the cursor back where the view wants it
      EXPECT_EQ(t.y, 4);
      if (HasFatalFailure()) return;
    }
  }
  Renderer r(ColorProfile::TrueColor);
  EXPECT_FALSE(r.renderRows({{0, 0, "x"}}, w, h).has_value());  // nothing drawn yet
  View v;
  v.content = "\u65E5\u65E5";
  r.render(v, w, h);
  EXPECT_FALSE(r.renderRows({{0, 1, "x"}}, w, h).has_value());      // would cut a wide glyph
  EXPECT_FALSE(r.renderRows({{4, 0, "x\ny"}}, w, h).has_value());   // past the bottom
  EXPECT_FALSE(r.renderRows({{0, 0, "x"}}, w + 1, h).has_value());  // another size
}

// Terminals disagree on the width of some graphemes. Whatever a terminal counts, only that
// glyph may land differently: the rest of the row sits where the frame puts it, and the
// glyph's own cells never keep what an earlier frame had there.
TEST(Renderer, GlyphsOfDisputedWidthMisplaceNothingElse) {
  const struct {
    const char* name;
    std::string glyph;
  } cases[] = {
      {"emoji + VS16", "\u26A0\uFE0F"},      {"check + VS16", "\u2714\uFE0F"},
      {"heart + VS16", "\u2764\uFE0F"},      {"sun + VS16", "\u2600\uFE0F"},
      {"skin tone", "\U0001F44D\U0001F3FD"}, {"ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"Thai spacing mark", "\u0E01\u0E33"}, {"Devanagari spacing mark", "\u0915\u093E"},
      {"letter + ZWJ", "R\u200D"},           {"flag", "\U0001F1E9\U0001F1EA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(widthDisputed(c.glyph));
    const int ours = std::min(clusterCells(c.glyph), 2);
    for (int theirs : {ours, ours - 1, ours + 1}) {
      if (theirs < 1 || theirs > 2) continue;
      SCOPED_TRACE("terminal counts " + std::to_string(theirs));
      FakeTerminal t(30, 3);
      t.cellsOf = [&](const std::string& g) {
        return widthDisputed(g) ? theirs : std::min(clusterCells(g), 2);
      };
      Renderer r(ColorProfile::TrueColor);
      // Three of them in a row, then the header case: the row gets shorter under them.
      const std::string g = c.glyph;
      const std::string first = "Q" + g + "EEEE" + g + "EEEE" + g + "EEEE|\n" + g + g + g + "abc";
      const std::string second = "Q" + g + "Z" + g + "Z" + g + "Z|\nxy" + g + "abc";
      for (const std::string& content : {first, second, first}) {
        View v;
        v.content = content;
        t.apply(r.render(v, 30, 3));
        const Frame f = parseFrame(content, 30, 3, ColorProfile::TrueColor);
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 30; ++x) {
            const Cell& want = f.at(x, y);
            const Cell& got = t.at(x, y);
            const bool glyphCell = widthDisputed(want.text) || (x > 0 && want.width == 0);
            if (glyphCell)  // the glyph itself, or a blank it did not cover
              EXPECT_TRUE(got.text == g || got.text == " " || got.text.empty())
                  << x << "," << y << " " << got.text;
            else
              EXPECT_EQ(got.text, want.text) << "at " << x << "," << y;
          }
      }
    }
  }
  // Plain wide and narrow text is not disputed and costs no extra bytes.
  for (const char* plain : {"a", "\u00E9", "e\u0301", "\u4E2D", "\u2502", "\U0001F600"})
    EXPECT_FALSE(widthDisputed(plain)) << plain;
}

}  // namespace
}  // namespace tui
