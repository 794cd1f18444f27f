// A flood of 200,000 token frames from korvane-demo-runtime through a real bridge, read by a
// consumer that keeps up. The queue may merge adjacent tokens ("merged" counts them), but the
// text put together must equal the text sent: "lost" counts the tokens missing or out of order
// from the first difference on, and stays 0.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/bridge.h"

namespace {

void BM_BridgeFlood(benchmark::State& state) {
  const long n = state.range(0);
  const std::string cmd =
      std::string(KORVANE_BIN_DIR) + "/korvane-demo-runtime\x1f--flood\x1f" + std::to_string(n);
  ::setenv("KORVANE_RUNTIME_CMD", cmd.c_str(), 1);
  long lost = 0;
  std::uint64_t merged = 0;
  std::string expect;
  for (long i = 0; i < n; ++i) expect += "t" + std::to_string(i) + " ";
  for (auto _ : state) {
    auto bridge = core::Bridge::start({}, "");
    if (!bridge) {
      state.SkipWithError(bridge.error().text.c_str());
      return;
    }
    (void)(*bridge)->send("hello", {{"surface", "bench"}, {"version", "0"}});
    auto q = (*bridge)->events();
    std::string got;
    got.reserve(expect.size());
    while (auto e = q->pop()) {
      if (e->kind != core::EventKind::Frame) continue;
      if (e->frame.kind == core::FrameKind::Token) {
        got += e->frame.text;
      } else if (e->frame.kind == core::FrameKind::TurnEnd) {
        (*bridge)->close();
      }
    }
    if (got != expect) {
      // Count, token by token, how far the text put together matches what was sent.
      long matched = 0;
      std::size_t at = 0;
      for (long i = 0; i < n; ++i) {
        const std::string tok = "t" + std::to_string(i) + " ";
        if (got.compare(at, tok.size(), tok) != 0) break;
        at += tok.size();
        ++matched;
      }
      lost += n - matched;
    }
    merged += (*bridge)->foldedEvents();
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["merged"] = static_cast<double>(merged);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_BridgeFlood)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
