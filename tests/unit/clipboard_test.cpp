/*
 * Checks the clipboard code from the bottom up: base64 encoding, the OSC 52 escape sequence built
 * on it, the choice of route from the setting and the remote flag, and the copy that follows that
 * route. The last test goes through the model and takes the place of the program loop, running the
 * returned command's work itself and handing the resulting message back to update.
 */
#include "ui/input/clipboard.h"

#include <gtest/gtest.h>

#include "ui/session/model.h"

namespace {

TEST(Clipboard, Base64) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x00", "//4A"},
      {"é\n", "w6kK"},
  };
  // The table's literal converts as a C string and stops at the NUL, leaving two bytes; the
  // explicit length restores the third. Index 7 is that row's position, so a row inserted before
  // it must move the index too.
  cases[7].in = std::string("\xff\xfe\x00", 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ui::base64(c.in), c.want);
  }
}

TEST(Clipboard, Osc52SequenceAndItsLimit) {
  // Four bytes make one full group and one leftover byte, hence the "==". The ESC and "]" in the
  // text come out as base64 letters, so they cannot disturb the sequence around them.
  EXPECT_EQ(ui::osc52Sequence("hi\x1b]").value_or(""), "\x1b]52;c;aGkbXQ==\x07");
  const auto most = ui::osc52Sequence(std::string(ui::kOsc52MaxText, 'a'));
  ASSERT_TRUE(most);
  // The 8 is the seven bytes of the opening, ESC through the second semicolon, plus the closing
  // BEL.
  EXPECT_EQ(most->size(), ui::kOsc52MaxBase64 + 8);
  const auto over = ui::osc52Sequence(std::string(ui::kOsc52MaxText + 1, 'a'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text,
            "the reply (75001 bytes) is over the 75000-byte limit of a terminal copy (OSC 52)");
}

TEST(Clipboard, RouteFollowsTheSettingAndSsh) {
  using ui::ClipboardMode;
  using ui::ClipboardRoute;
  struct Case {
    ClipboardMode mode;
    bool remote;
    ClipboardRoute want;
  } cases[] = {
      {ClipboardMode::Auto, false, ClipboardRoute::ProgramThenTerminal},
      {ClipboardMode::Auto, true, ClipboardRoute::TerminalThenProgram},  // over SSH the terminal first
      {ClipboardMode::Osc52, false, ClipboardRoute::Terminal},
      {ClipboardMode::Program, true, ClipboardRoute::Program},
  };
  // The last two rows pair a fixed setting with the remote value for which Auto would start with
  // the other way, so they show the setting winning.
  for (const auto& c : cases) EXPECT_EQ(ui::clipboardRoute(c.mode, c.remote), c.want);
}

TEST(Clipboard, CopyTextTriesProgramsThenTheTerminal) {
  using ui::ClipboardRoute;
  const std::string small = "reply";
  const std::string big(ui::kOsc52MaxText + 1, 'x');
  const std::string osc = "\x1b]52;c;cmVwbHk=\x07";
  struct Case {
    const char* name;
    ClipboardRoute route;
    bool programWorks;
    // A reference to small or big, which must outlive the table.
    const std::string& text;
    bool wantProgramCalled;
    std::string wantTerminal;
    std::string wantErr;  // a prefix; empty = no error
  } cases[] = {
      {"program works", ClipboardRoute::ProgramThenTerminal, true, small, true, "", ""},
      {"no program: terminal", ClipboardRoute::ProgramThenTerminal, false, small, true, osc, ""},
      {"no program, too big", ClipboardRoute::ProgramThenTerminal, false, big, true, "",
       "clip is not installed; the reply (75001 bytes)"},
      {"program only", ClipboardRoute::Program, false, small, true, "", "clip is not installed"},
      {"terminal only", ClipboardRoute::Terminal, true, small, false, osc, ""},
      {"terminal only, too big", ClipboardRoute::Terminal, true, big, false, "", "the reply (75001 bytes)"},
      {"terminal first", ClipboardRoute::TerminalThenProgram, true, small, false, osc, ""},
      {"terminal first, too big: program", ClipboardRoute::TerminalThenProgram, true, big, true, "", ""},
      {"terminal first, too big, no program", ClipboardRoute::TerminalThenProgram, false, big, true, "",
       "the reply (75001 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    // Returning nullopt means success; the flag records the call itself, so a route that should
    // skip the program is caught even when the result looks right.
    auto program = [&](const std::string&) -> std::optional<core::Error> {
      called = true;
      if (c.programWorks) return std::nullopt;
      return core::Error{"clip is not installed", 0};
    };
    const ui::ClipboardResult r = ui::copyText(c.text, c.route, program);
    EXPECT_EQ(called, c.wantProgramCalled);
    EXPECT_EQ(r.terminal, c.wantTerminal);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(r.err) << r.err->text;
    } else {
      // Stops here on a missing error, before the next line dereferences it.
      ASSERT_TRUE(r.err);
      EXPECT_TRUE(r.err->text.starts_with(c.wantErr)) << r.err->text;
    }
  }
}

// A copy through the terminal says no more than it knows, and the sequence goes out as a raw
// write between frames.
TEST(Clipboard, TerminalCopyIsWrittenRawWithAnHonestHint) {
  ui::Options opts{"/tmp/ws", "", "", std::nullopt};
  // Fixes the route, so the result does not depend on whether the tests run over SSH.
  opts.settings.clipboard = ui::ClipboardMode::Osc52;
  auto m = ui::Model::create(opts);
  m.script->appendToken("the answer");
  m.script->sealAgent();
  const ui::Cmd copy = m.copyLastReply();
  const auto* fn = copy.as<ui::Cmd::Fn>();
  ASSERT_TRUE(fn);
  auto msg = fn->work();
  ASSERT_TRUE(msg);
  const ui::Cmd out = m.update(std::move(*msg));
  const auto* raw = out.as<ui::Cmd::WriteRaw>();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bytes, "\x1b]52;c;" + ui::base64("the answer") + "\x07");
  EXPECT_EQ(m.hint, "Last reply sent to the terminal's clipboard (OSC 52).");
}

}  // namespace
