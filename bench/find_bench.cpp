// The find prompt over a long transcript: 400 entries' worth of drawn lines holding 20 MB of
// text. Each iteration is one key of a user typing a query and deleting it again; the p95 of
// those keys is reported beside the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "ui/find/find.h"

namespace {

// Drawn lines as the stream holds them: words, some coloured, about 88 cells each.
const std::vector<std::string>& drawnLines() {
  static const std::vector<std::string> lines = [] {
    const char* words[] = {"the",    "build",    "passes", "src/core/process.cpp",
                           "error:", "Warning",  "token",  "diff",
                           "+added", "-removed", "result", "function",
                           "value",  "tests",    "shell",  "memory",
                           "42",     "return"};
    std::mt19937 rng(7);
    std::vector<std::string> out;
    std::size_t bytes = 0;
    std::size_t shown = 0;
    int entry = 0;
    while (shown < 20u << 20) {
      std::string line;
      int cells = 0;
      while (cells < 80) {
        const std::string w = words[rng() % std::size(words)];
        if (rng() % 7 == 0)
          line += "\x1b[38;2;120;200;90m" + w + "\x1b[0m ";
        else
          line += w + " ";
        cells += static_cast<int>(w.size()) + 1;
      }
      if (rng() % 50 == 0) line += "entry " + std::to_string(entry++);
      shown += static_cast<std::size_t>(cells);
      bytes += line.size();
      out.push_back(std::move(line));
    }
    benchmark::DoNotOptimize(bytes);
    return out;
  }();
  return lines;
}

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// p95 of wall time, and of this thread's CPU time (what a shared machine does not inflate).
void report(benchmark::State& state, std::vector<double>& wall, std::vector<double>& cpu) {
  if (wall.empty()) return;
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["p95_ms"] = wall[wall.size() * 95 / 100];
  state.counters["p95_cpu_ms"] = cpu[cpu.size() * 95 / 100];
}

// Typing a query one key at a time, then deleting it, over the whole transcript.
void typeQuery(benchmark::State& state, const std::string& query) {
  const auto& lines = drawnLines();
  ui::TranscriptFind find;
  find.index(lines, 0);
  std::vector<std::string> keys;
  for (std::size_t i = 1; i <= query.size(); ++i) keys.push_back(query.substr(0, i));
  for (std::size_t i = query.size() - 1; i >= 1; --i) keys.push_back(query.substr(0, i));
  std::vector<double> wall, cpu;
  std::size_t k = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuMs();
    find.search(keys[k++ % keys.size()]);
    benchmark::DoNotOptimize(find.matches().size());
    cpu.push_back(cpuMs() - c0);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  report(state, wall, cpu);
}

void BM_FindTypeLowerCase(benchmark::State& state) { typeQuery(state, "entry 12"); }
void BM_FindTypeExactCase(benchmark::State& state) { typeQuery(state, "Warning"); }
BENCHMARK(BM_FindTypeLowerCase)->Unit(benchmark::kMillisecond)->Iterations(160);
BENCHMARK(BM_FindTypeExactCase)->Unit(benchmark::kMillisecond)->Iterations(130);

// Opening the prompt indexes the stream once (on a worker).
void BM_FindIndex(benchmark::State& state) {
  const auto& lines = drawnLines();
  for (auto _ : state) {
    ui::TranscriptFind find;
    find.index(lines, 0);
    benchmark::DoNotOptimize(find.lines());
  }
}
BENCHMARK(BM_FindIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// What opening the prompt costs the loop: the copy of the lines handed to the worker.
void BM_FindOpenOnLoop(benchmark::State& state) {
  const auto& lines = drawnLines();
  for (auto _ : state) {
    auto snapshot = ui::FindSnapshot::of(lines);
    benchmark::DoNotOptimize(snapshot.text.data());
  }
}
BENCHMARK(BM_FindOpenOnLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
