// What the surface shows of the ACP agent a runtime drives: its name, its start, the usage it
// reports, and the advice when no runtime ever came up. A plain runtime shows what it always did.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tui/text.h"
#include "ui/base/runtime_command.h"
#include "ui/session/agent_facts.h"
#include "ui/session/model.h"
#include "ui/session/runtime_missing.h"

namespace {

ui::Model model(int w) {
  ui::Model m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
  m.screen.width = w;
  m.screen.height = 30;
  m.layout();
  m.conn.state = ui::ConnState::Ready;  // the runtime itself is up
  return m;
}

core::Frame frame(core::FrameKind kind) {
  core::Frame f;
  f.kind = kind;
  return f;
}

core::Frame acpReady() {
  core::Frame f = frame(core::FrameKind::Ready);
  f.session = "sess-1";
  f.route = "Fast";
  f.agent = "Test Agent";
  f.agentVersion = "0.1";
  f.capabilities = {"markdown", "reported_usage"};
  return f;
}

std::string plain(const std::string& s) { return tui::stripEscapes(s); }

TEST(AgentFacts, ConnectionStatesWhileTheAgentStarts) {
  struct Case {
    const char* name;
    ui::AgentStage start;
    std::vector<const char*> steps;  // "ready", "error", "retry"
    const char* chip;
    const char* word;
    const char* link;
  } cases[] = {
      {"plain runtime, before its ready frame", ui::AgentStage::None, {}, "● ready", "READY", "connected"},
      {"plain runtime, an error", ui::AgentStage::None, {"error"}, "● ready", "READY", "connected"},
      {"agent starting", ui::AgentStage::Starting, {}, "◌ starting", "STARTING", "starting"},
      {"agent's session up", ui::AgentStage::Starting, {"ready"}, "● ready", "READY", "connected"},
      {"agent could not start",
       ui::AgentStage::Starting,
       {"error"},
       "✖ not started",
       "NOT STARTED",
       "not started"},
      {"tried again on a prompt",
       ui::AgentStage::Starting,
       {"error", "retry"},
       "◌ starting",
       "STARTING",
       "starting"},
      {"a turn's error later", ui::AgentStage::Starting, {"ready", "error"}, "● ready", "READY", "connected"},
      {"a retry of a running agent",
       ui::AgentStage::Starting,
       {"ready", "retry"},
       "● ready",
       "READY",
       "connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Model m = model(120);
    m.conn.agent = c.start;
    for (std::string step : c.steps) {
      if (step == "ready") m.applyFrame(acpReady());
      if (step == "error") m.applyFrame(frame(core::FrameKind::Error));
      if (step == "retry") ui::noteAgentRetry(m);
    }
    EXPECT_EQ(plain(m.connectionChip()), c.chip);
    EXPECT_EQ(plain(m.statusWord()), c.word);
    EXPECT_EQ(plain(m.linkText()), c.link);
    const std::string header = plain(m.renderHeader());
    EXPECT_EQ(header.find("● ready") != std::string::npos, std::string(c.chip) == "● ready");
    // Nothing reads "connecting…" once the agent came up or could not start.
    const bool stillConnecting = c.steps.empty() || c.start == ui::AgentStage::None;
    EXPECT_EQ(header.find("connecting…") != std::string::npos, stillConnecting) << header;
  }
}

TEST(AgentFacts, TheAgentIsNamedInTheHeaderTheNoticeAndItsReplies) {
  ui::Model m = model(120);
  m.conn.agent = ui::AgentStage::Starting;
  m.applyFrame(acpReady());
  m.script->appendToken("Hello");
  const std::string header = plain(m.renderHeader());
  EXPECT_NE(header.find("Test Agent 0.1 │ Fast │ agent │● ready"), std::string::npos) << header;
  EXPECT_EQ(m.script->entries.front()->body.str(), "Runtime ready · Fast · Test Agent 0.1");
  EXPECT_NE(plain(m.script->entries.back()->render(80)).find("◆ Test Agent …streaming"), std::string::npos);

  // Narrow: the agent stays beside the connection; the route and mode go.
  ui::Model narrow = model(60);
  narrow.applyFrame(acpReady());
  const std::string small = plain(narrow.renderHeader());
  EXPECT_NE(small.find("Test Agent 0.1 │● ready"), std::string::npos) << small;
  EXPECT_EQ(small.find("Fast"), std::string::npos) << small;

  // An agent that offers no model has no route: the start's "connecting…" does not stay.
  ui::Model noModel = model(120);
  core::Frame r = acpReady();
  r.route.clear();
  noModel.applyFrame(r);
  EXPECT_EQ(noModel.script->entries.front()->body.str(), "Runtime ready · Test Agent 0.1");
  const std::string bare = plain(noModel.renderHeader());
  EXPECT_NE(bare.find("Test Agent 0.1 │ agent │● ready"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("connecting…"), std::string::npos) << bare;
  EXPECT_EQ(plain(noModel.renderSidebar(30)).find("no route"), std::string::npos);
}

TEST(AgentFacts, APlainRuntimeKeepsItsTexts) {
  ui::Model m = model(120);
  core::Frame f = frame(core::FrameKind::Ready);
  f.route = "Fast";
  f.tier = "test-agent 0.1";  // a tier is no agent name
  m.applyFrame(f);
  m.script->appendToken("Hello");
  EXPECT_EQ(m.script->entries.front()->body.str(), "Runtime ready · Fast");
  EXPECT_NE(plain(m.script->entries.back()->render(80)).find("◆ korvane …streaming"), std::string::npos);
  EXPECT_NE(plain(m.renderHeader()).find("Fast │ agent │● ready"), std::string::npos);
  EXPECT_EQ(plain(m.renderHeader()).find("test-agent"), std::string::npos);
}

TEST(AgentFacts, TokenCountsOnlyOnceReported) {
  struct Case {
    const char* name;
    bool reportedOnly;
    bool endReports;
    bool usageReports;
    const char* in;  // the sidebar's In row
  } cases[] = {
      {"plain runtime: its counts, zero included", false, false, false, "In     0"},
      {"agent reported none", true, false, false, "In     —"},
      {"agent's turn reported", true, true, false, "In     1.5k"},
      {"agent's live usage reported", true, false, true, "In     1.5k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Model m = model(120);
    core::Frame r = frame(core::FrameKind::Ready);
    if (c.reportedOnly) r.capabilities = {"reported_usage"};
    m.applyFrame(r);
    core::Frame u = frame(core::FrameKind::Usage);
    u.tokensReported = c.usageReports;
    u.contextUsed = 1234;
    u.contextSize = 200000;
    m.applyFrame(u);
    core::Frame end = frame(core::FrameKind::TurnEnd);
    end.turns = 1;
    if (c.endReports || !c.reportedOnly) end.inputTokens = c.reportedOnly ? 1500 : 0;
    end.tokensReported = c.endReports;
    if (c.usageReports) end.inputTokens = 1500;
    m.applyFrame(end);
    const std::string side = plain(m.renderSidebar(30));
    EXPECT_NE(side.find(c.in), std::string::npos) << side;
    EXPECT_NE(side.find("Ctx    1.2k/200k"), std::string::npos) << side;
    const bool known = !c.reportedOnly || c.endReports || c.usageReports;
    EXPECT_EQ(m.hint.find("tokens") != std::string::npos, known) << m.hint;
  }
}

TEST(AgentFacts, RuntimeCommandAndWhetherItDrivesAnAgent) {
  struct Case {
    const char* cmd;
    const char* text;
    bool agent;
  } cases[] = {
      {"/opt/bin/korvane-acp\x1f--\x1fnode\x1f"
       "my agent.mjs",
       "/opt/bin/korvane-acp -- node 'my agent.mjs'", true},
      {"korvane-acp", "korvane-acp", true},
      {"korvane-demo-runtime\x1f--markdown", "korvane-demo-runtime --markdown", false},
      {"/x/not-korvane-acp", "/x/not-korvane-acp", false},
  };
  const char* old = std::getenv("KORVANE_RUNTIME_CMD");
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    ::setenv("KORVANE_RUNTIME_CMD", c.cmd, 1);
    EXPECT_EQ(ui::runtimeCommandText("/tmp"), c.text);
    EXPECT_EQ(ui::drivesAgent("/tmp"), c.agent);
  }
  if (old)
    ::setenv("KORVANE_RUNTIME_CMD", saved.c_str(), 1);
  else
    ::unsetenv("KORVANE_RUNTIME_CMD");
}

TEST(AgentFacts, ARuntimeThatNeverAnsweredIsExplainedOnce) {
  EXPECT_EQ(ui::runtimeMissingText("python3 -m korvane --pipe", "exit status 1", true,
                                   {"/usr/bin/python3: No module named korvane"}),
            "The runtime ended before it answered: python3 -m korvane --pipe (exit status 1).\n"
            "Choose one with -agent 'COMMAND' (an agent that speaks the Agent Client Protocol) or "
            "KORVANE_RUNTIME_CMD (a runtime of your own), or try the bundled demo runtime: "
            "KORVANE_RUNTIME_CMD=korvane-demo-runtime korvane-tui\n"
            "Its standard error ended with:\n  /usr/bin/python3: No module named korvane");

  ui::Model m = model(120);
  for (int i = 0; i < 10; ++i) ui::noteRuntimeLog(m, "line " + std::to_string(i));
  EXPECT_EQ(m.conn.stderrTail.size(), ui::kStderrTailLines);
  EXPECT_EQ(m.conn.stderrTail.front(), "line 4");
  const std::size_t before = m.script->entries.size();
  ui::reportRuntimeMissing(m, "exit status 1", true);
  ui::reportRuntimeMissing(m, "exit status 1", true);  // a later attempt says it no more
  ASSERT_EQ(m.script->entries.size(), before + 1);
  EXPECT_NE(m.script->entries.back()->body.str().find("line 9"), std::string::npos);

  ui::Model worked = model(120);
  ui::noteRuntimeHeard(worked);  // a runtime that answered once is no missing one
  ui::reportRuntimeMissing(worked, "exit status 1", true);
  EXPECT_TRUE(worked.script->entries.empty());
}

}  // namespace
