// Faults first seen only in the tmux tests, each held here where it runs in milliseconds: ASCII
// case folding at the alphabet's ends, "@@" in the composer, Alt+R reaching the oldest prompt,
// and Ctrl+Y copying the reply without its colours.
#include <gtest/gtest.h>

#include "model_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "core/file_list.h"
#include "core/protocol.h"
#include "ui/find/find.h"
#include "ui/input/clipboard.h"
#include "ui/session/model.h"

namespace {

class Regressions : public ModelFixture {
 protected:
  void key(const std::string& name, const std::string& text = "") {
    m.update(ui::Msg{tui::KeyMsg{name, text}});
  }
  void type(const std::string& s) {
    for (char c : s) key(std::string(1, c), std::string(1, c));
  }
  void apply(const std::string& line) {
    auto f = core::decodeFrame(line);
    ASSERT_TRUE(f.has_value()) << line;
    m.applyFrame(*f);
  }
};

// A query without upper case ignores ASCII case up to and including z; the characters just
// outside A-Z ('@' before it, '[' after it) are not letters and stay as they are.
TEST(FindFolding, TheEndsOfTheAlphabetFoldAndTheirNeighboursDoNot) {
  const std::vector<std::string> lines = {"Zed at the end", "zoo",    "[bracket]", "{brace}",
                                          "@sign",          "`tick`", "Apple"};
  struct Case {
    const char* query;
    std::vector<int> lines;  // the lines that match, in order
  };
  const Case cases[] = {
      {"z", {0, 1}}, {"Z", {0}}, {"zed", {0}}, {"a", {0, 2, 3, 6}}, {"A", {6}},
      {"[", {2}},    {"{", {3}}, {"@", {4}},   {"`", {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ui::TranscriptFind f;
    f.index(lines, 0);
    f.search(c.query);
    std::vector<int> got;
    for (const auto& match : f.matches())
      if (got.empty() || got.back() != match.line) got.push_back(match.line);
    EXPECT_EQ(got, c.lines);
  }
}

// Alt+R folds case the same way: "z" finds a prompt holding "Z".
TEST_F(Regressions, HistorySearchFoldsZ) {
  m.rememberHistory("fix the Zone");
  m.rememberHistory("other");
  key("alt+r");
  type("z");
  ASSERT_TRUE(m.historySearch.open);
  EXPECT_EQ(m.historySearch.index, 0);
}

// Alt+R again steps back match by match to the oldest prompt, and stays there.
TEST_F(Regressions, HistorySearchReachesTheOldestPrompt) {
  for (const char* p : {"build one", "unrelated", "build two", "build three"}) m.rememberHistory(p);
  key("alt+r");
  type("build");
  EXPECT_EQ(m.historySearch.index, 3);
  key("alt+r");
  EXPECT_EQ(m.historySearch.index, 2);
  key("alt+r");
  EXPECT_EQ(m.historySearch.index, 0);
  key("alt+r");
  EXPECT_EQ(m.historySearch.index, 0);
  key("enter");
  EXPECT_FALSE(m.historySearch.open);
  EXPECT_EQ(m.composer.input.value(), "build one");
}

// A second "@" right after the first is part of the word: the list filters on "@" (a scoped
// package's folder), and taking a row replaces both.
TEST_F(Regressions, ASecondAtIsPartOfTheMention) {
  auto files = std::make_shared<core::FileList>();
  files->paths = {"README.md", "web/node_modules/@scope/pkg/index.js", "src/main.cpp"};
  m.update(ui::Msg{ui::MentionFilesMsg{files, std::nullopt}});
  type("see @@");
  ASSERT_TRUE(m.mention.open);
  EXPECT_EQ(m.mention.fragment, "@");
  ASSERT_EQ(m.mention.results.size(), 1u);
  EXPECT_EQ(files->paths[m.mention.results[0].index], "web/node_modules/@scope/pkg/index.js");
  key("tab");
  EXPECT_FALSE(m.mention.open);
  EXPECT_EQ(m.composer.input.value(), "see @web/node_modules/@scope/pkg/index.js ");
}

// Ctrl+Y copies the reply's text: no colour or other escape sequence, whether the runtime sent
// some or the reply is drawn as Markdown.
TEST_F(Regressions, CopyHoldsNoEscapeCodes) {
  struct Case {
    const char* name;
    bool markdown;
    const char* token;  // JSON-escaped
    std::string copied;
  };
  const Case cases[] = {
      {"colours from the runtime", false, R"(\u001b[1;31mred\u001b[0m and ; semicolons)",
       "red and ; semicolons"},
      {"a Markdown reply", true, R"(**bold** and `code`)", "**bold** and `code`"},
  };
  m.opts.settings.clipboard = ui::ClipboardMode::Osc52;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.script->markdown = c.markdown;
    apply(R"({"t":"turn_start","v":1})");
    apply(std::string(R"({"t":"token","v":1,"text":")") + c.token + R"("})");
    apply(R"({"t":"turn_end","v":1,"turns":1})");
    const ui::Cmd copy = m.copyLastReply();
    const auto* fn = copy.as<ui::Cmd::Fn>();
    ASSERT_TRUE(fn);
    auto msg = fn->work();
    ASSERT_TRUE(msg);
    const ui::Cmd out = m.update(std::move(*msg));
    const auto* raw = out.as<ui::Cmd::WriteRaw>();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->bytes, "\x1b]52;c;" + ui::base64(c.copied) + "\x07");
  }
}

}  // namespace
