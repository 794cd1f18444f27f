// A flood of 200,000 token frames from korvane-demo-runtime through a real bridge, read by a
// consumer that keeps up: every frame must arrive, in order ("dropped" and "lost" stay 0).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/bridge.h"

namespace {

void BM_BridgeFlood(benchmark::State& state) {
  const long n = state.range(0);
  const std::string cmd = std::string(KORVANE_BIN_DIR) + "/korvane-demo-runtime\x1f--flood\x1f" + std::to_string(n);
  ::setenv("KORVANE_RUNTIME_CMD", cmd.c_str(), 1);
  long lost = 0;
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    auto bridge = core::Bridge::Start({}, "");
    if (!bridge) {
      state.SkipWithError(bridge.error().text.c_str());
      return;
    }
    (void)(*bridge)->Send("hello", {{"surface", "bench"}, {"version", "0"}});
    auto q = (*bridge)->Events();
    long next = 0;
    std::string expect;
    while (auto e = q->pop()) {
      if (e->Kind != core::EventFrame) continue;
      if (e->Frame.Kind == "token") {
        expect = "t" + std::to_string(next) + " ";
        if (e->Frame.Text != expect) ++lost;
        ++next;
      } else if (e->Frame.Kind == "turn_end") {
        (*bridge)->Close();
      }
    }
    lost += n - next;
    dropped += (*bridge)->droppedEvents();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_BridgeFlood)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
