// The agent's file services on a 1 MB text file: fs/read_text_file's read (the whole file,
// resolved beneath the workspace and opened without blocking) and fs/write_text_file's atomic
// replacement of it (the old text read, a temporary file written and synced, a rename).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "acp/workspace_fs.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("korvane-bench-wsfs-" + std::to_string(::getpid()));
  std::string text;
  Fixture() {
    fs::create_directories(dir / "src" / "deep");
    for (int i = 0; text.size() < (1u << 20); ++i)
      text += "line " + std::to_string(i) + " of some source text\n";
    text.resize(1u << 20);
    std::ofstream(dir / "src" / "deep" / "big.txt") << text;
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run(benchmark::State& state, bool write) {
  auto& fx = fixture();
  const auto resolver = state.range(0) == 0 ? acp::Resolver::Kernel : acp::Resolver::Walk;
  auto wfs = acp::WorkspaceFs::open(fx.dir.string(), resolver);
  if (!wfs) return state.SkipWithError(wfs.error().text.c_str());
  const std::string path = fx.dir.string() + "/src/deep/big.txt";
  for (auto _ : state) {
    if (write) {
      auto w = wfs->write(path, fx.text);
      if (!w) return state.SkipWithError(w.error().text.c_str());
      benchmark::DoNotOptimize(w->oldText.data());
    } else {
      auto r = wfs->read(path, std::nullopt, std::nullopt);
      if (!r) return state.SkipWithError(r.error().text.c_str());
      benchmark::DoNotOptimize(r->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fx.text.size()));
  state.SetLabel(resolver == acp::Resolver::Kernel ? "openat2" : "walk");
}

void BM_ReadTextFile1MB(benchmark::State& state) { run(state, false); }
void BM_WriteTextFile1MB(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_ReadTextFile1MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteTextFile1MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
