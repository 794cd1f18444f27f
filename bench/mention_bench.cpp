// `@` mentions in a 150,000-file tree made in a temporary folder: listing it (through git, and
// by the walk), then each key of a typed query ranked over the list, with the memory the list
// and the ranking add.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_list.h"
#include "ui/mention/fuzzy.h"

namespace {

namespace fs = std::filesystem;

constexpr int kModules = 300, kFilesEach = 500;  // 150,000 files

double rssMb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Tree {
  std::string root;
  // `tracked`: the files are added to git's index (git reads the index instead of walking).
  explicit Tree(bool tracked) {
    std::string tmpl = (fs::temp_directory_path() / "korvane-mention-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    const char* exts[] = {".cpp", ".h", ".py", ".md", ".json"};
    for (int m = 0; m < kModules; ++m) {
      const std::string dir = root + "/src/module_" + std::to_string(m) + "/part_" + std::to_string(m % 7);
      fs::create_directories(dir);
      for (int f = 0; f < kFilesEach; ++f) {
        const std::string path = dir + "/file_" + std::to_string(f) + exts[f % 5];
        ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      }
    }
    std::string init = "git -C '" + root + "' init -q 2>/dev/null";
    if (tracked) init += " && git -C '" + root + "' add -A 2>/dev/null";
    if (std::system(init.c_str()) != 0) root.clear();
  }
  ~Tree() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// A work tree whose files are not yet added: git must walk the folders and apply ignores.
Tree& tree() {
  static Tree t(false);
  return t;
}

Tree& trackedTree() {
  static Tree t(true);
  return t;
}

// From the first `@` to the list as the surface gets it: the tracked half first (usable at
// once, `tracked_ms`), then the untracked half merged in (the iteration's time). The tree is made
// before the clock starts.
void listGit(benchmark::State& state, Tree& t) {
  if (t.root.empty()) {
    state.SkipWithError("no tree");
    return;
  }
  const double before = rssMb();
  std::size_t n = 0;
  std::vector<double> first;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto tracked = core::listGitFiles(t.root, core::GitFiles::Tracked, std::chrono::seconds(30));
    first.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    auto untracked = core::listGitFiles(t.root, core::GitFiles::Untracked, std::chrono::seconds(30));
    if (!tracked || !untracked) {
      state.SkipWithError("git listing failed");
      return;
    }
    n = core::mergeFileLists(*tracked, std::move(*untracked)).paths.size();
  }
  std::sort(first.begin(), first.end());
  state.counters["tracked_ms"] = first[first.size() / 2];
  state.counters["paths"] = static_cast<double>(n);
  state.counters["rss_before_mb"] = before;
}

void BM_MentionListGit(benchmark::State& state) { listGit(state, tree()); }
void BM_MentionListGitTracked(benchmark::State& state) { listGit(state, trackedTree()); }
BENCHMARK(BM_MentionListGit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MentionListGitTracked)->Unit(benchmark::kMillisecond)->Iterations(3);

// The one-process listing (`--cached --others`), for comparison.
void BM_MentionListGitOneProcess(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    auto list = core::listWorkspaceFiles(tree().root, std::chrono::seconds(30));
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_MentionListGitOneProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MentionListWalk(benchmark::State& state) {
  tree();
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = core::walkWorkspace(tree().root);
    n = list ? list->paths.size() : 0;
  }
  state.counters["paths"] = static_cast<double>(n);
}
BENCHMARK(BM_MentionListWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

// Typing "mod12part3file42cpp" and deleting it again, one key per iteration.
void BM_MentionKeys(benchmark::State& state) {
  const double before = rssMb();
  auto list = core::walkWorkspace(tree().root);
  if (!list) {
    state.SkipWithError("listing failed");
    return;
  }
  ui::FuzzyRanker ranker;
  ranker.reset(&list->paths);
  const std::string query = "mod12part3file42cpp";
  std::vector<std::string> keys;
  for (std::size_t i = 1; i <= query.size(); ++i) keys.push_back(query.substr(0, i));
  for (std::size_t i = query.size() - 1; i >= 1; --i) keys.push_back(query.substr(0, i));
  std::vector<double> wall, cpu;
  std::size_t k = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuMs();
    auto best = ranker.rank(keys[k++ % keys.size()], 50);
    benchmark::DoNotOptimize(best.data());
    cpu.push_back(cpuMs() - c0);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["p95_ms"] = wall[wall.size() * 95 / 100];
  state.counters["p95_cpu_ms"] = cpu[cpu.size() * 95 / 100];
  state.counters["extra_mb"] = rssMb() - before;
}
BENCHMARK(BM_MentionKeys)->Unit(benchmark::kMillisecond)->Iterations(74);

}  // namespace
