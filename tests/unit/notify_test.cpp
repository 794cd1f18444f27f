/*
 * Pins down how text from the runtime becomes a terminal notification, and when one is sent at
 * all. Text is first reduced to a plain label, the label is put into a nudge sentence, and the
 * sentence is wrapped in bell and escape bytes chosen by the settings. The last two tests drive a
 * whole session model, which adds focus, turn length and a rate limit. They replace the global
 * clock with a lambda over a local variable, so each must reset it before returning.
 */
#include "ui/input/notify.h"

#include <gtest/gtest.h>

#include <map>

#include "ui/base/clock.h"
#include "ui/base/settings.h"
#include "ui/session/model.h"

namespace {

// Escape sequences vanish whole, payload included, while a run of control characters and breaks
// becomes one space, or nothing at the end. The limit of 60 includes the ellipsis, so 70 x's keep
// 59. A combining mark takes up room too: 58 x's plus e and its mark already make 60, which leaves
// no place for the ellipsis, so the pair is dropped together.
TEST(Notify, RuntimeTextIsOneCleanShortLine) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain", "apply_patch", "apply_patch"},
      {"osc and bell",
       "a\x1b]9;evil\x07"
       "b",
       "ab"},
      {"csi", "a\x1b[2Jb", "ab"},
      {"controls and breaks", "a\x01\nb\tc\r", "a b c"},
      {"bidi override and isolate", "a\u202Eb\u2066c\u2069", "abc"},
      {"zero width", "a\u200Bb\u200Dc\uFEFF", "abc"},
      {"c1", "a\u0085b\u009B1mc", "abc"},
      {"long", std::string(70, 'x'), std::string(59, 'x') + "…"},
      // The cut falls between clusters: never inside a flag or between a base and its mark.
      {"cut before a flag", std::string(58, 'x') + "🇫🇷" + "yy", std::string(58, 'x') + "…"},
      {"cut before a combining mark's base", std::string(58, 'x') + "e\u0301" + "yy",
       std::string(58, 'x') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::notificationLabel(c.in, 60), c.want);
  }
}

TEST(Notify, TextsAndBytes) {
  EXPECT_EQ(ui::approvalNudge("apply_patch"), "korvane: approve apply_patch?");
  // A name made only of escape codes is empty once cleaned, so the generic wording steps in.
  EXPECT_EQ(ui::approvalNudge("\x1b[31m"), "korvane: approve a tool?");
  EXPECT_EQ(ui::questionNudge("Which one?\nA or B"), "korvane: question: Which one? A or B");
  EXPECT_EQ(ui::questionNudge(""), "korvane: the agent has a question");
  using ui::NotifyMode;
  struct Case {
    NotifyMode mode;
    bool osc777;
    std::string want;
  } cases[] = {
      {NotifyMode::Auto, false, "\a\x1b]9;korvane: turn finished\a"},
      {NotifyMode::Auto, true, "\a\x1b]777;notify;korvane;turn finished\a"},
      {NotifyMode::Bell, false, "\a"},
      {NotifyMode::Off, true, ""},
  };
  // The bell comes before the escape sequence. The OSC 777 form passes title and body as separate
  // fields, and Off wins even when that form is selected.
  for (const auto& c : cases) EXPECT_EQ(ui::nudgeBytes(c.mode, c.osc777, ui::kTurnFinishedNudge), c.want);
}

TEST(Notify, SettingsFromTheEnvironment) {
  // An unset variable reads as an empty string, so the settings reader cannot tell the two apart.
  // The map is taken by value because operator[] needs a mutable one.
  auto read = [](std::map<std::string, std::string> vars) {
    return ui::readSettings([&](const char* name) { return vars.count(name) ? vars[name] : std::string(); });
  };
  const ui::Settings d = read({});
  EXPECT_EQ(d.clipboard, ui::ClipboardMode::Auto);
  EXPECT_FALSE(d.remote);
  EXPECT_FALSE(d.mouseReleased);
  EXPECT_EQ(d.notify, ui::NotifyMode::Auto);
  EXPECT_FALSE(d.osc777);
  EXPECT_EQ(d.editor, "vi");
  EXPECT_EQ(d.background, ui::BackgroundMode::Auto);
  // Values are trimmed and matched without regard to case.
  EXPECT_EQ(read({{"KORVANE_BACKGROUND", " Paint "}}).background, ui::BackgroundMode::Paint);
  EXPECT_EQ(read({{"KORVANE_BACKGROUND", "terminal"}}).background, ui::BackgroundMode::Terminal);
  EXPECT_EQ(read({{"KORVANE_BACKGROUND", "light"}}).background, ui::BackgroundMode::Auto);
  const ui::Settings s = read({{"KORVANE_CLIPBOARD", " OSC52 "},
                               {"SSH_TTY", "/dev/pts/1"},
                               {"KORVANE_MOUSE", "off"},
                               {"KORVANE_NOTIFY", "bell"},
                               {"TERM", "rxvt-unicode-256color"},
                               {"VISUAL", " "},
                               {"EDITOR", "code --wait"}});
  EXPECT_EQ(s.clipboard, ui::ClipboardMode::Osc52);
  EXPECT_TRUE(s.remote);
  EXPECT_TRUE(s.mouseReleased);
  EXPECT_EQ(s.notify, ui::NotifyMode::Bell);
  EXPECT_TRUE(s.osc777);
  EXPECT_EQ(s.editor, "code --wait");  // a blank $VISUAL counts as unset
  EXPECT_EQ(read({{"KORVANE_CLIPBOARD", "pbcopy"}, {"KORVANE_NOTIFY", "loud"}, {"SSH_CONNECTION", "1 2 3 4"}})
                .notify,
            ui::NotifyMode::Auto);  // unknown values keep the default
  EXPECT_EQ(read({{"VISUAL", "nvim"}, {"EDITOR", "nano"}}).editor, "nvim");
}

// The kind is dereferenced unchecked, so it must be one that frameKindOf knows.
core::Frame frame(const std::string& kind) {
  core::Frame f;
  f.kind = *core::frameKindOf(kind);
  f.name = "apply_patch";
  f.question = "Which?";
  return f;
}

// Only while the window has no focus, and only for what waits on the user (or a long turn).
TEST(Notify, NudgesOnlyAnUnfocusedWindow) {
  auto m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
  ui::TimePoint t0 = ui::now();
  ui::setClock([&t0] { return t0; });
  // Moving started along with the clock keeps the turn's age as the caller wrote it: t0 minus 10 s
  // is still a 10 s turn when nudgeFor runs.
  auto bytes = [&](const core::Frame& f, bool busy, ui::TimePoint started) {
    t0 += std::chrono::seconds(10);  // beyond the rate limit
    started += std::chrono::seconds(10);
    const ui::Cmd c = m.nudgeFor(f, busy, started);
    const auto* raw = c.as<ui::Cmd::WriteRaw>();
    return raw ? raw->bytes : std::string();
  };
  EXPECT_EQ(bytes(frame("approval_request"), true, t0), "");  // focused: nothing
  m.update(ui::Msg{tui::FocusMsg{false}});
  EXPECT_FALSE(m.termFocused);
  EXPECT_EQ(bytes(frame("approval_request"), true, t0), "\a\x1b]9;korvane: approve apply_patch?\a");
  EXPECT_EQ(bytes(frame("clarify"), true, t0), "\a\x1b]9;korvane: question: Which?\a");
  EXPECT_EQ(bytes(frame("token"), true, t0), "");
  // The boundary for a long turn: 10 s rings and 9 s does not. Without a busy turn, even 60 s
  // stays silent.
  EXPECT_EQ(bytes(frame("turn_end"), true, t0 - std::chrono::seconds(10)),
            "\a\x1b]9;korvane: turn finished\a");
  EXPECT_EQ(bytes(frame("turn_end"), true, t0 - std::chrono::seconds(9)), "");
  EXPECT_EQ(bytes(frame("turn_end"), false, t0 - std::chrono::seconds(60)), "");
  m.opts.settings.notify = ui::NotifyMode::Off;
  EXPECT_EQ(bytes(frame("approval_request"), true, t0), "");
  // Turned back on so that the silence below can only come from the regained focus.
  m.opts.settings.notify = ui::NotifyMode::Auto;
  m.update(ui::Msg{tui::FocusMsg{true}});
  EXPECT_EQ(bytes(frame("approval_request"), true, t0), "");
  ui::setClock({});
}

// A flood of requests rings once per few seconds, not once each.
TEST(Notify, NudgesAreRateLimited) {
  auto m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
  ui::TimePoint t = ui::now();
  ui::setClock([&t] { return t; });
  m.update(ui::Msg{tui::FocusMsg{false}});
  int rung = 0;
  for (int i = 0; i < 1000; ++i) {
    t += std::chrono::milliseconds(10);  // 1,000 requests in 10 s
    // The model itself must remember the last ring, as nothing is handed back to it here.
    if (m.nudgeFor(frame("approval_request"), true, t).as<ui::Cmd::WriteRaw>()) ++rung;
  }
  // The first request rings at 0.01 s. Counting from there, a gap of 5 s allows a second ring at
  // 5.01 s, and a third would fall at 10.01 s, just past the end.
  EXPECT_EQ(rung, 2);
  ui::setClock({});
}

}  // namespace
