// The recovery panel and the blurred screen behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tui/text.h"
#include "ui/base/clock.h"
#include "ui/recovery/recovery_panel.h"
#include "ui/theme/theme.h"

namespace {

using namespace std::chrono_literals;

// Tests compare text after removing escapes, so a change of palette does not break them. This uses
// the stripper from tui, not ui::stripANSI, which is itself under test further down.
std::string plain(const std::string& s) { return tui::stripEscapes(s); }

std::vector<std::string> plainLines(const std::string& s) {
  std::vector<std::string> out;
  for (auto l : tui::splitLines(s)) out.push_back(plain(std::string(l)));
  return out;
}

// Builds a row as a finished or running check would report it. The attempt is fixed at 1, and the
// default elapsed of zero means that the row shows no time.
core::Step step(core::Stage stage, core::StageState state, std::string detail = "", std::string remedy = "",
                std::chrono::nanoseconds elapsed = 0ns) {
  core::Step s;
  s.stage = stage;
  s.state = state;
  s.detail = std::move(detail);
  s.remedy = std::move(remedy);
  s.attempt = 1;
  s.elapsed = elapsed;
  return s;
}

// Every escape sequence left in `s` is a colour (SGR) sequence.
bool onlyColourEscapes(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast matters where char is signed: the bytes of "│" or "✔" would be negative there,
    // count as below 0x20 and fail as control characters.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') continue;
    if (c < 0x20 && c != 0x1B) return false;
    if (c != 0x1B) continue;
    if (i + 1 >= s.size() || s[i + 1] != '[') return false;
    // Skips ESC and "[", then the parameters, and wants "m" next. For "\x1b[1;31m" at index 0, j
    // runs from 2 to 6, finds the "m", and the scan goes on at 7. "\x1b[2J" stops at "J" and
    // fails.
    std::size_t j = i + 2;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
    if (j >= s.size() || s[j] != 'm') return false;
    i = j;
  }
  return true;
}

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads the member at each call, so the panel sees a time that stands still unless
    // a test moves it.
    ui::setClock([this] { return clock; });
    // The blanks and the newline around the cause are there on purpose: FirstDrop checks that they
    // are trimmed.
    st.begin("  runtime exited with status 3 \n", "", false);
  }
  // The lambda holds a pointer to this fixture, which gtest destroys after the test. Left
  // installed, it would read freed memory at the next use of the clock.
  void TearDown() override { ui::setClock(nullptr); }

  std::string text(int W = 100, int H = 40) const { return plain(ui::renderRecoveryPanel(st, W, H)); }

  // Far from the epoch, because a default TimePoint stands for "no retry scheduled". Even a retry
  // due five seconds ago then stays different from that value.
  ui::TimePoint clock = ui::TimePoint{} + 1000h;
  ui::RecoveryState st;
};

TEST_F(Panel, ClosedDrawsNothing) {
  ui::RecoveryState closed;
  EXPECT_EQ(ui::renderRecoveryPanel(closed, 100, 40), "");
}

TEST_F(Panel, FirstDrop) {
  const std::string t = text();
  EXPECT_NE(t.find("⚠  Live stream interrupted"), std::string::npos) << t;
  EXPECT_NE(t.find("What happened"), std::string::npos);
  EXPECT_NE(t.find("  runtime exited with status 3 "), std::string::npos) << t;  // trimmed, then indented
  EXPECT_NE(t.find("Troubleshooting (pass 1)"), std::string::npos);
  EXPECT_NE(t.find("  starting…"), std::string::npos);
  EXPECT_NE(t.find("  Working…   ·   [r] retry now"), std::string::npos);
  EXPECT_EQ(t.find("continue on its own"), std::string::npos);
}

// The wanted numbers follow the screen width less 8, held between 34 and 78: 60 gives 52, 200
// stops at 78, and 30 would give 22 but stays at 34, wider than the screen itself.
TEST_F(Panel, WidthFollowsTheScreenWithinBounds) {
  struct Case {
    int W;
    int want;
  } cases[] = {{30, 34}, {42, 34}, {60, 52}, {86, 78}, {200, 78}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.W);
    for (const auto& line : plainLines(ui::renderRecoveryPanel(st, c.W, 40)))
      EXPECT_EQ(tui::width(line), c.want);
  }
}

// An empty list of rows must not count as "all passed", and needsOwner outranks rows that did
// pass.
TEST_F(Panel, Titles) {
  struct Case {
    const char* name;
    std::vector<core::Step> rows;
    bool needsOwner;
    const char* want;
  } cases[] = {
      {"no rows", {}, false, "⚠  Live stream interrupted"},
      {"both passed",
       {step(core::Stage::Network, core::StageState::Passed),
        step(core::Stage::Session, core::StageState::Passed)},
       false,
       "✔  Reconnected"},
      {"one retrying",
       {step(core::Stage::Network, core::StageState::Passed),
        step(core::Stage::Session, core::StageState::Retrying)},
       false,
       "⚠  Live stream interrupted"},
      {"still checking",
       {step(core::Stage::Network, core::StageState::Checking)},
       false,
       "⚠  Live stream interrupted"},
      {"waiting wins over passed",
       {step(core::Stage::Network, core::StageState::Passed)},
       true,
       "⚠  Waiting for you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    st.steps = c.rows;
    st.needsOwner = c.needsOwner;
    const std::string t = text();
    // Looks for all three titles each time, so a case also fails when a second title shows beside
    // the right one.
    for (const char* title : {"⚠  Live stream interrupted", "✔  Reconnected", "⚠  Waiting for you"})
      EXPECT_EQ(t.find(title) != std::string::npos, std::string(title) == c.want) << title;
  }
}

TEST_F(Panel, PassShowsTheNewestRunNumber) {
  // Only the first element names std::pair, which fixes the type of the list for the bare braces
  // after it. Attempt 0, before any numbered run, still reads as pass 1.
  for (auto [attempt, want] : {std::pair{0, 1}, {1, 1}, {2, 2}, {7, 7}}) {
    st.attempt = attempt;
    EXPECT_NE(text().find("Troubleshooting (pass " + std::to_string(want) + ")"), std::string::npos)
        << attempt;
  }
}

TEST_F(Panel, Rows) {
  // The times pin rounding to hundredths: 1234ms becomes 1.23s, and 4005ms becomes 4.01s, where
  // cutting off digits would lose the last 1.
  st.steps = {
      step(core::Stage::Network, core::StageState::Passed, "This machine has a working internet path.",
           "unused", 1234ms),
      step(core::Stage::Session, core::StageState::Retrying, "The endpoint did not accept a connection.",
           "Retrying automatically.", 4005ms),
  };
  const auto lines = plainLines(ui::renderRecoveryPanel(st, 100, 40));
  std::string t;
  for (const auto& l : lines) t += l + "\n";
  EXPECT_NE(t.find("  ✔ Network reachability  1.23s"), std::string::npos) << t;
  EXPECT_NE(t.find("    This machine has a working internet path."), std::string::npos);
  EXPECT_EQ(t.find("unused"), std::string::npos);  // no remedy under a passed row
  EXPECT_NE(t.find("  ↻ Live stream session  4.01s"), std::string::npos);
  EXPECT_NE(t.find("    Retrying automatically."), std::string::npos);
  EXPECT_EQ(t.find("starting…"), std::string::npos);
}

TEST_F(Panel, LongTextsWrapWithTheirIndent) {
  // About 270 characters, more than the widest panel holds on a line, so each of the three texts
  // has to wrap at both widths.
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  st.cause = "cause " + words;
  st.steps = {step(core::Stage::Session, core::StageState::Retrying, "detail " + words, "remedy " + words)};
  for (int W : {42, 100}) {
    SCOPED_TRACE(W);
    // A height of 200 keeps the cut for small screens out of this test.
    for (const auto& line : plainLines(ui::renderRecoveryPanel(st, W, 200))) {
      if (line.find("word") == std::string::npos) continue;
      // Border, two blanks of padding, then the indent of the block the text belongs to.
      const bool cause = line.starts_with("│    word") || line.starts_with("│    cause");
      // Details and remedies sit two columns deeper than the cause: six blanks after the border
      // instead of four.
      const bool row = line.starts_with("│      word") || line.starts_with("│      detail") ||
                       line.starts_with("│      remedy");
      EXPECT_TRUE(cause || row) << line;
    }
  }
}

TEST_F(Panel, ElapsedOnlyAfterTheCheckAndAboveZero) {
  struct Case {
    core::StageState state;
    std::chrono::nanoseconds elapsed;
    bool shown;
  } cases[] = {
      {core::StageState::Checking, 2s, false},
      {core::StageState::Passed, 0ns, false},
      {core::StageState::Blocked, 20ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    st.steps = {step(core::Stage::Network, c.state, "d", "", c.elapsed)};
    const std::string t = text();
    const auto at = t.find("Network reachability");
    ASSERT_NE(at, std::string::npos);
    // The name is 20 characters long. A time follows it after exactly two blanks; without one the
    // padding runs on, so the third character is a blank too.
    EXPECT_EQ(t.compare(at + 20, 2, "  ") == 0 && t[at + 22] != ' ', c.shown) << t;
  }
}

// The glyphs; their colours are the palette's meaning colours (meaning_test).
TEST_F(Panel, CheckingIconCyclesWithTheSpin) {
  const char* frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧"};
  // 17 steps are two full cycles and one more, so the wrap is checked at both 8 and 16.
  for (int spin = 0; spin < 17; ++spin)
    EXPECT_EQ(ui::stripANSI(ui::stageIcon(core::StageState::Checking, spin)), frames[spin % 8]);
  // A value outside the enum falls back to the dot of Pending.
  struct Case {
    core::StageState state;
    std::string want;
  } cases[] = {
      {core::StageState::Passed, "✔"},          {core::StageState::Retrying, "↻"},
      {core::StageState::Blocked, "✖"},         {core::StageState::Pending, "·"},
      {static_cast<core::StageState>(42), "·"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::stripANSI(ui::stageIcon(c.state, 3)), c.want) << static_cast<int>(c.state);
}

TEST_F(Panel, BottomBlock) {
  // The cases fix which block wins: a question comes before the waiting notice, and both hide a
  // retry that is scheduled 3s ahead. Only then comes the countdown, and "Working…" when there is
  // nothing to count down to.
  struct Case {
    const char* name;
    std::string ask;
    bool needsOwner;
    ui::TimePoint::duration retryIn;  // zero: none scheduled
    bool resumeKnown;
    std::vector<std::string> want;
    std::vector<std::string> absent;
  } cases[] = {
      {"question",
       "Resume the turn?",
       true,
       3s,
       true,
       {"Your call", "  Resume the turn?", "  [r] resume the turn   [n] start fresh   [Esc] leave it"},
       {"Automatic retrying", "Next attempt", "continue on its own"}},
      {"waiting",
       "",
       true,
       3s,
       true,
       {"  Automatic retrying is paused until this is cleared.", "  [r] retry now   [Ctrl+C] leave",
        "  The interrupted turn will continue on its own once the stream is back."},
       {"Your call", "Next attempt"}},
      {"scheduled, rounded to seconds",
       "",
       false,
       1600ms,
       false,
       {"  Next attempt in 2s   ·   [r] retry now"},
       {"continue on its own"}},
      {"scheduled, already due", "", false, -5s, false, {"  Next attempt in 0s   ·   [r] retry now"}, {}},
      {"nothing scheduled", "", false, 0s, false, {"  Working…   ·   [r] retry now"}, {"Next attempt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    st.askOwner = c.ask;
    st.needsOwner = c.needsOwner;
    // Zero maps to the default TimePoint, meaning none. Other values are relative to the fixed
    // clock: 1600ms ahead shows as 2s, and 5s in the past is held at 0s.
    st.nextRetry = c.retryIn == 0s ? ui::TimePoint{} : clock + c.retryIn;
    st.resumeKnown = c.resumeKnown;
    // Set in every case, so that resumeKnown and the question alone decide whether the resume line
    // shows.
    st.resumePrompt = "fix the build";
    const std::string t = text();
    for (const auto& w : c.want) EXPECT_NE(t.find(w), std::string::npos) << w << "\n" << t;
    for (const auto& a : c.absent) EXPECT_EQ(t.find(a), std::string::npos) << a << "\n" << t;
  }
}

TEST_F(Panel, NoResumeLineForABlankPrompt) {
  st.resumeKnown = true;
  // Knowing that a turn can resume is not enough; a prompt of blanks counts as no prompt.
  st.resumePrompt = "   ";
  EXPECT_EQ(text().find("continue on its own"), std::string::npos);
}

TEST_F(Panel, TallerThanTheScreenKeepsHeadAndTail) {
  for (int i = 0; i < 6; ++i) {
    st.steps.push_back(
        step(core::Stage::Network, core::StageState::Blocked, "No internet path.", "Fix the network."));
    st.steps.push_back(step(core::Stage::Session, core::StageState::Passed, "Owned."));
  }
  const auto full = plainLines(ui::renderRecoveryPanel(st, 100, 200));
  // Guards the loop below: with H at 20 only 18 lines fit, so the full panel must be longer for a
  // cut to happen.
  ASSERT_GT(full.size(), 30u);
  for (int H : {20, 8, 3}) {
    SCOPED_TRACE(H);
    const auto cut = plainLines(ui::renderRecoveryPanel(st, 100, H));
    // The panel gets H - 2 lines but never fewer than 6, and the last four are reserved for the
    // tail. H = 20 keeps 14 head lines; 8 and 3 both keep 2, so at 3 the panel is taller than the
    // screen.
    const std::size_t head = static_cast<std::size_t>(std::max(H - 2, 6) - 4);
    ASSERT_EQ(cut.size(), head + 4);
    for (std::size_t i = 0; i < head; ++i) EXPECT_EQ(cut[i], full[i]);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(cut[head + i], full[full.size() - 4 + i]);
    // The second of the four tail lines holds the keys, which must stay visible however small the
    // screen is.
    EXPECT_NE(cut[head + 1].find("[r] retry now"), std::string::npos);
  }
  // Exactly H - 2 lines fit without a cut.
  EXPECT_EQ(plainLines(ui::renderRecoveryPanel(st, 100, static_cast<int>(full.size()) + 2)), full);
}

TEST_F(Panel, OutsideTextCannotSteerTheTerminal) {
  // The literal is split because a hex escape takes every hex digit after it: "\x07failed" would
  // read "fa" as part of the number. The same goes for "\x9b" before "2J" below.
  st.cause =
      "exec \x1b]0;owned\x07"
      "failed\x1b[2J\r\n\x1b[31mred\x1b[0m";
  st.steps = {step(core::Stage::Session, core::StageState::Retrying,
                   "The live stream endpoint (h\x1b]52;c;QUFB\x07:443) did not accept a connection.",
                   "Retry\x1b[?1049l now.")};
  st.askOwner =
      "interrupted: \x1bP1$r\x1b\\tidy\x9b"
      "2J";
  const std::string out = ui::renderRecoveryPanel(st, 100, 40);
  // Checks the raw output, since plain() would remove the very sequences this looks for.
  EXPECT_TRUE(onlyColourEscapes(out));
  const std::string t = plain(out);
  EXPECT_NE(t.find("exec failed"), std::string::npos) << t;
  EXPECT_NE(t.find("  red"), std::string::npos) << t;
  EXPECT_NE(t.find("(h:443) did not accept"), std::string::npos) << t;
  EXPECT_NE(t.find("Retry now."), std::string::npos) << t;
  // The payload of a removed sequence must go with it, not stay behind as visible text.
  EXPECT_EQ(t.find("owned"), std::string::npos);
}

// A sequence starting with "[" ends at its first letter, others at BEL or a backslash. If the end
// never comes, the rest of the string is dropped rather than shown as stray characters.
TEST(RecoveryBlur, StripANSI) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"no escape", "plain ✔ text", "plain ✔ text"},
      {"colour", "a\x1b[31mred\x1b[0m b", "ared b"},
      {"csi ends at the first letter", "x\x1b[?25hy", "xy"},
      {"osc to bel", "x\x1b]0;title\x07y", "xy"},
      {"other escape to backslash", "x\x1bP1$r\x1b\\y", "xy"},
      {"unterminated csi drops the rest", "x\x1b[12;3", "x"},
      {"unterminated osc drops the rest", "x\x1b]0;abc", "x"},
      {"lone esc at the end", "x\x1b", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::stripANSI(c.in), c.want);
  }
}

TEST(RecoveryBlur, BlurLine) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // empty: the line comes back unstyled as it is
  } cases[] = {
      {"heavy box and colours", "\x1b[1m┏━━┓\x1b[0m ║x║ ┗═┛", "╭──╮ │x│ ╰─╯"},
      {"double corners", "╔╗╚╝", "╭╮╰╯"},
      {"blocks", "█▓▒░", "░░░░"},
      {"marks", "▸ ▾ ● ○ ✔ ✖ ⚠ ok", "· · · · · · · ok"},
      {"wide text kept", "日本語 text", "日本語 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected value uses the same style object, so the test pins the replaced glyphs and the
    // single style around the line, not the colour. Each glyph is swapped one for one, which keeps
    // columns in place.
    EXPECT_EQ(ui::blurLine(c.in), ui::styleBlur.render(c.want));
  }
  EXPECT_EQ(ui::blurLine("    "), "    ");
  // Blankness is judged after stripping: a coloured run of blanks comes back bare, without the
  // blur style.
  EXPECT_EQ(ui::blurLine("\x1b[44m   \x1b[0m"), "   ");
  EXPECT_EQ(ui::blurLine(""), "");
}

TEST(RecoveryBlur, BlurScreenKeepsTheLines) {
  // Lines are blurred one by one, with the newlines outside the styling, and the empty and blank
  // lines keep their exact length.
  EXPECT_EQ(ui::blurScreen("┃a┃\n\n  \n●"),
            ui::styleBlur.render("│a│") + "\n\n  \n" + ui::styleBlur.render("·"));
}

TEST(RecoveryBlur, FormatDuration) {
  // Below a second the unit is ms, trailing zeros of a fraction are dropped, and a zero between
  // larger and smaller units stays: 3h + 2s is "3h0m2s".
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},   {400ms, "400ms"},  {1600ms, "1.6s"},    {10s, "10s"},
      {65s, "1m5s"}, {1230ms, "1.23s"}, {3h + 2s, "3h0m2s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::formatDuration(c.d), c.want);
}

}  // namespace
