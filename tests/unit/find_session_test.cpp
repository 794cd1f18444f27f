// The find prompt in the session: the stream is indexed on a worker while the loop goes on
// streaming into it (this file also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include "model_fixture.h"

#include <thread>

#include "core/protocol.h"
#include "tui/text.h"
#include "ui/session/model.h"

namespace {

using Work = std::function<std::optional<ui::Msg>()>;

void collectWork(const ui::Cmd& c, std::vector<Work>& out) {
  if (const auto* f = c.as<ui::Cmd::Fn>()) out.push_back(f->work);
  if (const auto* b = c.as<ui::Cmd::Batch>())
    for (const auto& sub : b->cmds) collectWork(sub, out);
}

class FindSession : public ModelFixture {
 protected:
  void event(const std::string& line) {
    auto f = core::decodeFrame(line);
    ASSERT_TRUE(f.has_value()) << line;
    m.update(ui::Msg{ui::BridgeEventMsg{core::EventKind::Frame, *f, {}, {}, nullptr}});
    m.prepareFrame();
  }
  void token(const std::string& text) { event(R"({"t":"token","v":1,"text":")" + text + R"("})"); }
  std::vector<Work> key(const std::string& name, const std::string& text = "") {
    std::vector<Work> work;
    collectWork(m.update(ui::Msg{tui::KeyMsg{name, text}}), work);
    m.prepareFrame();
    return work;
  }
  std::vector<Work> type(const std::string& s) {
    std::vector<Work> work;
    for (char c : s) {
      auto w = key(std::string(1, c), std::string(1, c));
      work.insert(work.end(), w.begin(), w.end());
    }
    return work;
  }
  // What a search over the stream as it stands now finds.
  std::vector<ui::FindMatch> freshMatches(const std::string& query) {
    ui::TranscriptFind fresh;
    fresh.index(m.streamLines(), 0);
    fresh.search(query);
    return fresh.matches();
  }
};

// The prompt opens at once; the query typed before the index is there runs when it arrives, and
// what streamed in while the worker indexed is found too.
TEST_F(FindSession, IndexBuiltOnAWorkerWhileTheStreamGrows) {
  event(R"({"t":"turn_start","v":1})");
  for (int i = 0; i < 400; ++i) token("line " + std::to_string(i) + (i % 50 == 0 ? " needle" : "") + "\\n");
  auto work = key("ctrl+f");
  ASSERT_TRUE(m.find.open);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_TRUE(type("needle").empty());  // no second index while one is built
  EXPECT_TRUE(m.find.engine.matches().empty());
  EXPECT_NE(tui::stripEscapes(m.renderSearchRow()).find("searching…"), std::string::npos);

  std::optional<ui::Msg> done;
  std::thread worker([&] { done = work[0](); });
  for (int i = 0; i < 200; ++i) token("more " + std::to_string(i) + (i % 40 == 0 ? " needle" : "") + "\\n");
  worker.join();
  ASSERT_TRUE(done.has_value());
  m.update(std::move(*done));
  m.prepareFrame();

  EXPECT_FALSE(m.find.indexing);
  EXPECT_EQ(m.find.engine.matches(), freshMatches("needle"));
  EXPECT_EQ(m.find.engine.matches().size(), 8u + 5u);
  EXPECT_EQ(tui::stripEscapes(m.renderSearchRow()).find("searching…"), std::string::npos);
  // Streaming on after the index arrived is followed on the loop.
  token("a last needle\\n");
  EXPECT_EQ(m.find.engine.matches(), freshMatches("needle"));
}

// An index asked for by a prompt that was closed since is dropped; the new prompt gets its own.
TEST_F(FindSession, AnIndexForAnEarlierPromptIsDropped) {
  for (int i = 0; i < 30; ++i) token("row needle " + std::to_string(i) + "\\n");
  auto first = key("ctrl+f");
  ASSERT_EQ(first.size(), 1u);
  key("esc");
  auto second = key("ctrl+f");
  ASSERT_EQ(second.size(), 1u);
  type("needle");
  auto stale = first[0]();
  ASSERT_TRUE(stale.has_value());
  m.update(std::move(*stale));
  EXPECT_TRUE(m.find.indexing);
  EXPECT_TRUE(m.find.engine.matches().empty());
  auto fresh = second[0]();
  ASSERT_TRUE(fresh.has_value());
  m.update(std::move(*fresh));
  EXPECT_EQ(m.find.engine.matches(), freshMatches("needle"));
  EXPECT_EQ(m.find.engine.matches().size(), 30u);
}

}  // namespace
