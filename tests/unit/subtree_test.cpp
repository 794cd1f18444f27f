#include "core/subtree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kGrace = 300ms;

// A number no other test run uses, so the processes of each tree are told apart by their
// command lines ("sleep 1000.<mark>").
std::string newMark() {
  static int n = 0;
  return std::to_string(::getpid()) + std::to_string(++n);
}

// The running processes (zombies have no command line) whose command line holds `mark`.
std::vector<pid_t> marked(const std::string& mark, bool sleepsOnly = false) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string cmdline = core::readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(mark) == std::string::npos) continue;
    if (sleepsOnly && !cmdline.starts_with(std::string("sleep\0", 6))) continue;
    out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// Waits (bounded) until `n` sleeps carry `mark`: the tree is then all in place.
std::vector<pid_t> waitSleeps(const std::string& mark, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<pid_t> got;
  while ((got = marked(mark, true)).size() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return got;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Three sleeps, two of which leave the group: one in a session of its own, one in its own
// session behind a double fork and deaf to SIGTERM; the shell waits for the third. Without
// `stay`, the shell exits once its input ends instead, leaving the first two orphaned.
std::string treeScript(const std::string& mark, bool stay) {
  return "setsid sleep 1000." + mark + " & (setsid sh -c 'trap \"\" TERM; sleep 1001." + mark + "' &); " +
         (stay ? "sleep 1002." + mark : std::string("read _"));
}

// A shell running `script`, its input a pipe held by the test.
struct Shell {
  std::unique_ptr<core::Process> proc;
  core::UniqueFd input;
  // Ends its input and waits for it.
  void finish() {
    input.reset();
    proc->wait();
  }
};

Shell spawnShell(const std::string& script, const std::string& tag = "") {
  auto pipe = core::openPipe();
  EXPECT_TRUE(pipe.has_value());
  core::SpawnOptions opts;
  opts.program = "sh";
  opts.args = {"-c", script};
  opts.env = core::currentEnv();
  if (!tag.empty()) opts.env = core::mergeEnv(opts.env, {tag});
  opts.stdinFd = pipe->read.get();
  opts.ownGroup = true;
  auto proc = core::Process::spawn(opts);
  EXPECT_TRUE(proc.has_value()) << proc.error().text;
  return Shell{std::make_unique<core::Process>(std::move(*proc)), std::move(pipe->write)};
}

class Subtree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(core::becomeSubreaper().has_value()); }
  // Nothing of a failed case is left holding the test's output.
  void TearDown() override { core::endAllDescendants(0ms); }
};

TEST_F(Subtree, EndsEveryProcessOfTheTreeWhateverItsSession) {
  struct Case {
    const char* name;
    bool rootStays;  // the shell still runs when the tree is ended
    std::function<void(core::Process&, const std::string& tag)> end;
  };
  const Case cases[] = {
      {"a running root", true,
       [](core::Process& root, const std::string& tag) { core::endTree(root, tag, kGrace); }},
      {"a root that exited", false,
       [](core::Process& root, const std::string& tag) { core::endTree(root, tag, kGrace); }},
      {"tagged orphans alone", false,
       [](core::Process&, const std::string& tag) { core::endTagged(tag, kGrace); }},
      {"every descendant", true, [](core::Process&, const std::string&) { core::endAllDescendants(kGrace); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mark = newMark();
    const std::string tag = core::treeTag();
    Shell root = spawnShell(treeScript(mark, c.rootStays), tag);
    const std::vector<pid_t> pids = waitSleeps(mark, c.rootStays ? 3 : 2);
    ASSERT_EQ(pids.size(), c.rootStays ? 3u : 2u);
    if (!c.rootStays) root.finish();
    c.end(*root.proc, tag);
    root.finish();
    EXPECT_EQ(marked(mark), std::vector<pid_t>{});
    for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << pid << " is still there (a zombie?)";
  }
}

TEST_F(Subtree, ATagEndsOnlyItsOwnOrphans) {
  const std::string mine = newMark(), other = newMark();
  const std::string myTag = core::treeTag(), otherTag = core::treeTag();
  Shell a = spawnShell(treeScript(mine, false), myTag), b = spawnShell(treeScript(other, false), otherTag);
  ASSERT_EQ(waitSleeps(mine, 2).size(), 2u);
  const std::vector<pid_t> others = waitSleeps(other, 2);
  ASSERT_EQ(others.size(), 2u);
  a.finish();
  b.finish();

  core::endTagged(myTag, kGrace);
  EXPECT_EQ(marked(mine), std::vector<pid_t>{});
  EXPECT_EQ(marked(other, true).size(), 2u);

  core::endTagged(core::anyTreeTag(), kGrace);
  EXPECT_EQ(marked(other), std::vector<pid_t>{});
  for (pid_t pid : others) EXPECT_TRUE(gone(pid));
}

TEST_F(Subtree, OrphansAreReapedAndOwnedChildrenKeepTheirStatus) {
  // An orphan that exits by itself is reaped without anyone asking, while children a Process
  // owns still report how they ended.
  const std::string mark = newMark();
  Shell root = spawnShell("setsid sleep 1." + mark + " & read _");
  const std::vector<pid_t> orphan = waitSleeps(mark, 1);
  ASSERT_EQ(orphan.size(), 1u);
  root.finish();
  for (int i = 0; i < 20; ++i) {
    Shell child = spawnShell("exit 7");
    EXPECT_EQ(child.proc->wait().code, 7);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!gone(orphan[0]) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(gone(orphan[0])) << "the exited orphan was left a zombie";
}

}  // namespace
