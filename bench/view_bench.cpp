// The cost of a refresh and of a whole frame with a long session.
#include <benchmark/benchmark.h>

#include "core/protocol.h"
#include "ui/session/model.h"

namespace {

core::Frame decode(const std::string& line) { return *core::decodeFrame(line); }

// A mixed session of `entries` entries: prompts, replies, plans, tool calls with output,
// diffs and status lines.
ui::Model session(int entries) {
  ui::Model m = ui::Model::create(ui::Options{"/tmp/bench", "", "", std::nullopt});
  m.screen.width = 120;
  m.screen.height = 40;
  m.conn.state = ui::ConnState::Ready;
  m.layout();
  const std::string output = "line of tool output with some words in it\n";
  for (int i = 0; static_cast<int>(m.script->entries.size()) < entries; ++i) {
    const std::string id = "t" + std::to_string(i);
    m.script->addUser("Please fix the failing test number " + std::to_string(i) + " in the parser module");
    m.applyFrame(decode(R"({"t":"plan","v":1,"objective":"Fix it","steps":["read","edit","test"]})"));
    m.applyFrame(decode(R"({"t":"tool_call","v":1,"id":")" + id +
                        R"(","name":"bash","params":{"command":"make test"}})"));
    std::string chunk;
    for (int k = 0; k < 30; ++k) chunk += output;
    m.script->appendToolOutput(id, chunk);
    m.applyFrame(decode(R"({"t":"tool_result","v":1,"id":")" + id + R"(","status":"ok"})"));
    m.applyFrame(decode(
        R"({"t":"diff","v":1,"path":"src/a.c","diff":"--- a/src/a.c\n+++ b/src/a.c\n@@ -1,3 +1,3 @@\n-old\n+new\n ctx"})"));
    m.applyFrame(decode(R"({"t":"status","v":1,"phase":"edit","detail":"applied"})"));
    for (int k = 0; k < 20; ++k) m.script->appendToken("The fix replaces the stale branch with a guard. ");
    m.script->sealAgent();
  }
  while (static_cast<int>(m.script->entries.size()) > entries)
    m.script->entries.erase(m.script->entries.begin());
  m.refresh();
  return m;
}

void BM_RefreshUnchanged(benchmark::State& state) {
  ui::Model m = session(static_cast<int>(state.range(0)));
  for (auto _ : state) m.refresh();
}
BENCHMARK(BM_RefreshUnchanged)->Arg(10)->Arg(400)->Unit(benchmark::kMicrosecond);

// Tokens streamed into the newest reply. Every 256 tokens the reply is closed by a status line
// and a new one starts, so the reply stays the size of a real one and the entry count stays at
// the limit.
void BM_RefreshStreaming(benchmark::State& state) {
  ui::Model m = session(static_cast<int>(state.range(0)));
  m.script->limit = static_cast<int>(state.range(0));
  m.turn.busy = true;
  long n = 0;
  for (auto _ : state) {
    if (++n % 256 == 0) {
      state.PauseTiming();
      m.script->addStatus("edit · applied");
      m.refresh();
      state.ResumeTiming();
    }
    m.script->appendToken("token ");
    m.refresh();
  }
}
BENCHMARK(BM_RefreshStreaming)->Arg(10)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_View(benchmark::State& state) {
  ui::Model m = session(400);
  if (state.range(0) == 1) {
    m.applyFrame(decode(
        R"({"t":"list","v":1,"what":"models","items":[{"id":"a","label":"Alpha","active":true},{"id":"b","label":"Beta"}]})"));
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.view());
}
BENCHMARK(BM_View)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
