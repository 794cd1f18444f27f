/*
 * Checks how a configured editor command is split into words, how the prompt travels to that
 * editor and back through a temporary file, and how the session model reacts to the result. The
 * splitting and trimming tests call plain functions on tables of input. The EditorRun tests start
 * real shell scripts in a folder of their own, so what the editor received can be read from a log
 * and what it left can be checked on disk. The last tests press ctrl+g on a model and look at the
 * command it returns, so no terminal editor starts there.
 */
#include "ui/composer/editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ui/base/words.h"
#include "ui/session/model.h"

namespace {

TEST(Editor, SplitWordsLikeAShellWithoutExpanding) {
  using W = std::vector<std::string>;
  // Quotes group characters but do not end a word: "a b"c d gives a bc and d. Empty quotes still
  // make a word, so '' yields one empty string while a lone tab yields none. Dollar signs, tildes,
  // globs, backquotes and semicolons come through as plain text.
  struct Case {
    std::string line;
    W want;
  } cases[] = {
      {"vi", {"vi"}},
      {"  code   --wait  ", {"code", "--wait"}},
      {"emacsclient -t", {"emacsclient", "-t"}},
      {"'my editor' -x", {"my editor", "-x"}},
      {"\"a b\"c d", {"a bc", "d"}},
      {"a\\ b", {"a b"}},
      {"\"x\\\"y\\\\z\\n\"", {"x\"y\\z\\n"}},
      {"'it''s'", {"its"}},
      {"''", {""}},
      {"$EDITOR ~ *.md `id` $(id) ;rm", {"$EDITOR", "~", "*.md", "`id`", "$(id)", ";rm"}},
      {"a\\\nb", {"ab"}},
      {"vi \\\n", {"vi"}},  // a lone backslash-newline is no argument
      {"\\\nvi", {"vi"}},
      {"\t", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = ui::splitWords(c.line);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
  // The error is a noun phrase because the prompt's hint puts "it has" in front of it, as the
  // ctrl+g test further down expects.
  struct Bad {
    std::string line, err;
  } bad[] = {{"vi 'x", "an unterminated single quote"},
             {"vi \"x", "an unterminated double quote"},
             {"vi \\", "a trailing backslash"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.line);
    auto got = ui::splitWords(b.line);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, b.err);
  }
}

TEST(Editor, EditedTextDropsOneFinalLineBreak) {
  struct Case {
    std::string in, want;
  } cases[] = {{"a\n", "a"}, {"a\n\n", "a\n"}, {"a\r\n", "a"}, {"a", "a"}, {"", ""}, {"\n", ""}};
  // Only one break goes, so a blank last line survives: "a\n\n" becomes "a\n". A "\r\n" pair
  // counts as one break.
  for (const auto& c : cases) EXPECT_EQ(ui::editedText(c.in), c.want) << c.in;
}

// A stand-in editor: records its arguments and the file's mode and content, then writes new
// text into the file (or exits with a status).
class EditorRun : public ::testing::Test {
 protected:
  // The process id keeps concurrent test processes out of each other's folder. The folder is
  // chosen before TMPDIR is pointed at it; the prompt file is then created inside, where
  // leftovers() can count it.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("korvane-editor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    script = (dir / "fake-editor").string();
    // The script takes its first argument as the log path and logs the others one per line. The
    // empty loop over f leaves f at the last argument, the prompt file. With FAKE_STATUS set it
    // exits before writing new text. The stream is a temporary, closed at the end of this
    // statement, so the script is complete before it is run.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "log=\"$1\"; shift\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                          << "for f; do :; done\n"
                          << "stat -c %a \"$f\" >> \"$log\"\n"
                          << "cat \"$f\" >> \"$log\"; echo >> \"$log\"\n"
                          << "[ -n \"$FAKE_STATUS\" ] && exit \"$FAKE_STATUS\"\n"
                          << "printf 'new text\\n' > \"$f\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    log = (dir / "log").string();
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // The environment belongs to the process, so a FAKE_STATUS left set would make the script fail
  // in later tests too.
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("FAKE_STATUS");
    std::filesystem::remove_all(dir);
  }
  std::string logText() {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Files left in the temporary folder besides ours.
  int leftovers() {
    // The script and its log share the folder, so files are counted by the prompt file's name
    // prefix.
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().starts_with("korvane-prompt-")) ++n;
    return n;
  }
  std::filesystem::path dir;
  std::string script, log;
};

TEST_F(EditorRun, TheEditorGetsAPrivateFileWithThePromptAndItsContentComesBack) {
  auto got = ui::editInEditor({script, log, "--wait"}, "old prompt");
  ASSERT_TRUE(got) << got.error().text;
  // The final line break is still there: trimming it is left to editedText.
  EXPECT_EQ(*got, "new text\n");
  const std::string l = logText();
  EXPECT_TRUE(l.starts_with("--wait\n" + dir.string() + "/korvane-prompt-")) << l;
  // The log reads --wait, the path ending in .md, then mode 600 (read and write for the owner
  // alone), then the old prompt.
  EXPECT_NE(l.find(".md\n600\nold prompt\n"), std::string::npos) << l;
  EXPECT_EQ(leftovers(), 0);
}

TEST_F(EditorRun, FailuresSayWhyAndLeaveNoFile) {
  ::setenv("FAKE_STATUS", "3", 1);
  auto failed = ui::editInEditor({script, log}, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "the editor " + script + " ended with exit status 3");
  auto missing = ui::editInEditor({"no-such-editor-here", "-x"}, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "editor not found: no-such-editor-here");
  auto gone = ui::editInEditor({"/no/such/editor"}, "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "editor not found: /no/such/editor");
  // Covers all three calls above: the one whose editor ran and failed, and the two whose program
  // was not found.
  EXPECT_EQ(leftovers(), 0);
}

// Whatever the editor leaves in the file's place is read back without blocking, following a
// link or taking more than the limit.
TEST_F(EditorRun, WhatIsLeftInPlaceOfTheFileIsReadWithCare) {
  struct Case {
    const char* name;
    std::string leave;  // sh, with the file's path in $f
    std::string want;   // the text read back, or
    std::string err;    // the error
  } cases[] = {
      {"a FIFO", "rm \"$f\"; mkfifo \"$f\"", "",
       "the editor left something other than a file in place of the prompt file"},
      {"a link to an endless device", "rm \"$f\"; ln -s /dev/zero \"$f\"", "",
       "the editor left a link in place of the prompt file"},
      {"a folder", "rm \"$f\"; mkdir \"$f\"", "",
       "the editor left something other than a file in place of the prompt file"},
      {"a file over the limit", "head -c 100000 /dev/zero | tr '\\0' a > \"$f\"", std::string(16, 'a'), ""},
      {"a file within it", "printf 'short' > \"$f\"", "short", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string editor = (dir / "leaves").string();
    std::ofstream(editor) << "#!/bin/sh\nf=\"$1\"\n" << c.leave << "\n";
    std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
    // The limit is 16 bytes here. The 100000-byte file comes back cut to its first 16 without an
    // error, and the 5 bytes of "short" come back whole.
    auto got = ui::editInEditor({editor}, "x", 16);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.err);
    }
    // Cleared after each case, as a FIFO, link or folder may remain. remove_all deletes a link
    // itself, not its target.
    for (const auto& e : std::filesystem::directory_iterator(dir))  // what the editor left
      if (e.path().filename().string().starts_with("korvane-prompt-")) std::filesystem::remove_all(e.path());
  }
}

ui::Model modelWithEditor(const std::string& editor) {
  ui::Options opts{"/tmp/ws", "", "", std::nullopt};
  opts.settings.editor = editor;
  auto m = ui::Model::create(opts);
  m.screen.width = 120;
  m.screen.height = 40;
  m.layout();
  return m;
}

TEST(EditorKeys, CtrlGHandsTheTerminalOverUnlessSomethingIsOpen) {
  auto m = modelWithEditor("vi");
  m.composer.input.setValue("draft");
  EXPECT_TRUE(m.handleKey({"ctrl+g", ""}).as<ui::Cmd::HandOver>());
  m.overlay.kind = ui::OverlayKind::Help;
  EXPECT_TRUE(m.handleKey({"ctrl+g", ""}).empty());
  // Closed first, so that the recovery panel alone has to block the key.
  m.overlay.close();
  m.recovery.panel.active = true;
  EXPECT_TRUE(m.handleKey({"ctrl+g", ""}).empty());
  EXPECT_EQ(m.composer.input.value(), "draft");
}

TEST(EditorKeys, TheEditorsTextReplacesThePromptAndAFailureKeepsIt) {
  auto m = modelWithEditor("vi");
  m.composer.input.setValue("draft");
  m.update(ui::Msg{ui::EditorMsg{false, {}, "the editor vi ended with exit status 1"}});
  EXPECT_EQ(m.composer.input.value(), "draft");
  EXPECT_EQ(m.hint, "Prompt unchanged: the editor vi ended with exit status 1");
  m.update(ui::Msg{ui::EditorMsg{true, "line one\nline two", {}}});
  EXPECT_EQ(m.composer.input.value(), "line one\nline two");
  // Lines count from zero, so 1 is the second line, and column 8 is the length of "line two".
  EXPECT_EQ(m.composer.input.line(), 1);
  EXPECT_EQ(m.composer.input.column(), 8u);  // the cursor at the end
  EXPECT_EQ(m.hint, "Prompt taken from the editor. Enter sends it.");

  auto bad = modelWithEditor("vi 'x");
  // A command that cannot be split gives a function to run instead of a terminal handover. Its
  // message goes through update like any editor result, and cmd has to outlive fn, which points
  // into it.
  const ui::Cmd cmd = bad.handleKey({"ctrl+g", ""});
  const auto* fn = cmd.as<ui::Cmd::Fn>();
  ASSERT_TRUE(fn);
  auto msg = fn->work();
  ASSERT_TRUE(msg);
  bad.update(std::move(*msg));
  EXPECT_EQ(bad.hint,
            "Prompt unchanged: the editor command cannot be used: it has an unterminated single quote");

  // Splitting succeeds here with an empty first word, so this error comes from a check after
  // splitWords.
  auto unnamed = modelWithEditor("'' -x");  // VISUAL="''": no program to look for
  const ui::Cmd none = unnamed.handleKey({"ctrl+g", ""});
  ASSERT_TRUE(none.as<ui::Cmd::Fn>());
  auto why = none.as<ui::Cmd::Fn>()->work();
  ASSERT_TRUE(why);
  unnamed.update(std::move(*why));
  EXPECT_EQ(unnamed.hint, "Prompt unchanged: the editor command cannot be used: its program name is empty");
}

}  // namespace
