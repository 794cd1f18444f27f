#include "core/subtree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTagPrefix = "KORVANE_TREE_";
// Bounds against a tree that never settles (a process stuck in the kernel, a fork storm).
constexpr auto kFreezeBound = std::chrono::milliseconds(1000);
constexpr auto kKillBound = std::chrono::milliseconds(2000);

// The parent and the state letter from /proc/<pid>/stat; state 0 when it is gone.
struct Stat {
  pid_t ppid = 0;
  char state = 0;
};

Stat statOf(pid_t pid) {
  const std::string s = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // "pid (comm) S ppid ...": the name may hold anything, so the fields start after the last ')'.
  const auto close = s.rfind(')');
  if (close == std::string::npos || close + 4 >= s.size()) return {};
  Stat st;
  st.state = s[close + 2];
  st.ppid = static_cast<pid_t>(std::strtol(s.c_str() + close + 4, nullptr, 10));
  return st;
}

bool procChildrenWorks() {
  static const bool kWorks =
      ::access(("/proc/self/task/" + std::to_string(::getpid()) + "/children").c_str(), R_OK) == 0;
  return kWorks;
}

std::vector<pid_t> childrenByScan(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long p = std::strtol(e->d_name, &end, 10);
    if (p <= 0 || *end != '\0') continue;
    if (statOf(static_cast<pid_t>(p)).ppid == pid) out.push_back(static_cast<pid_t>(p));
  }
  ::closedir(d);
  return out;
}

int openPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool exited(int pidFd) {
  pollfd p{pidFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool hasEntry(pid_t pid, std::string_view tag) {
  const std::string env = readWholeFile("/proc/" + std::to_string(pid) + "/environ");
  const bool anyValue = tag.ends_with('=');
  std::size_t pos = 0;
  while (pos < env.size()) {
    std::size_t end = env.find('\0', pos);
    if (end == std::string::npos) end = env.size();
    const std::string_view entry(env.data() + pos, end - pos);
    if (anyValue ? entry.starts_with(tag) : entry == tag) return true;
    pos = end + 1;
  }
  return false;
}

// One process of a tree being ended, held by a pidfd.
struct Member {
  pid_t pid;
  UniqueFd fd;
};

// A tree being ended: its members are found from the roots down and from this process's
// orphans that `adopt` accepts, and only ever signalled through their pidfds.
class Tree {
 public:
  explicit Tree(std::function<bool(pid_t)> adopt) : adopt_(std::move(adopt)) {}

  void addRoot(UniqueFd fd, pid_t pid) {
    if (fd && !exited(fd.get())) members_.push_back({pid, std::move(fd)});
  }

  // Stops every member and every process below one, until a whole pass finds no new process
  // and every member has stopped: a stopped process starts nothing more.
  void freeze() {
    const auto deadline = Clock::now() + kFreezeBound;
    for (;;) {
      bool grew = false;
      if (adopt_) grew = take(::getpid(), adopt_) || grew;
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (!alive(members_[i])) continue;
        signal(members_[i], SIGSTOP);
        grew = take(members_[i].pid, nullptr, i) || grew;
      }
      if (!grew && allStopped()) return;
      if (Clock::now() >= deadline) return;
      // A stop is delivered when the process next runs; there is nothing to wait on for it.
      if (!grew) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void signalAll(int sig) {
    for (Member& m : members_)
      if (alive(m)) signal(m, sig);
  }

  // Waits until every member has exited or `until`; true when all have.
  bool waitAll(Clock::time_point until) {
    for (;;) {
      std::vector<pollfd> fds;
      for (const Member& m : members_)
        if (alive(m)) fds.push_back({m.fd.get(), POLLIN, 0});
      if (fds.empty()) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(left));
      if (rc < 0 && errno != EINTR) return false;
    }
  }

  bool empty() const { return members_.empty(); }

 private:
  static bool alive(const Member& m) { return !exited(m.fd.get()); }
  static void signal(const Member& m, int sig) {
    ::syscall(SYS_pidfd_send_signal, m.fd.get(), sig, nullptr, 0);
  }

  bool allStopped() const {
    for (const Member& m : members_) {
      if (!alive(m)) continue;
      const char s = statOf(m.pid).state;
      if (s != 'T' && s != 't' && s != 'Z' && s != 'X' && s != 0) return false;
    }
    return true;
  }

  bool known(pid_t pid) const {
    return std::any_of(members_.begin(), members_.end(),
                       [pid](const Member& m) { return m.pid == pid && alive(m); });
  }

  // Adds the children of `parent` (those `accept` takes, when given) not yet known; true when
  // any was added. `parentAt` is the member the list was read for: a list read after it exited
  // may belong to a process that took its id over, and is dropped.
  bool take(pid_t parent, const std::function<bool(pid_t)>& accept, std::size_t parentAt = SIZE_MAX) {
    const std::vector<pid_t> kids = childrenOf(parent);
    if (parentAt != SIZE_MAX && !alive(members_[parentAt])) return false;
    bool grew = false;
    for (pid_t kid : kids) {
      if (known(kid)) continue;
      UniqueFd fd(openPidFd(kid));
      if (!fd) continue;
      // The pidfd names whatever holds the id now: only a child of `parent` belongs here.
      if (statOf(kid).ppid != parent || exited(fd.get())) continue;
      if (accept && !accept(kid)) continue;
      members_.push_back({kid, std::move(fd)});
      grew = true;
    }
    return grew;
  }

  std::function<bool(pid_t)> adopt_;
  std::vector<Member> members_;
};

void end(Tree& tree, std::chrono::milliseconds grace) {
  tree.freeze();
  if (tree.empty()) return;
  if (grace.count() > 0) {
    // Stopped, a process takes SIGTERM only once it runs again.
    tree.signalAll(SIGTERM);
    tree.signalAll(SIGCONT);
    tree.waitAll(Clock::now() + grace);
    // What the survivors started meanwhile, and the orphans of those that went, are found again.
    tree.freeze();
  }
  tree.signalAll(SIGKILL);
  tree.waitAll(Clock::now() + kKillBound);
  reapOrphans();
}

std::function<bool(pid_t)> carrying(std::vector<std::string> tags) {
  std::erase_if(tags, [](const std::string& t) { return t.empty(); });
  if (tags.empty()) return nullptr;
  return [tags = std::move(tags)](pid_t pid) {
    return std::any_of(tags.begin(), tags.end(), [pid](const std::string& t) { return hasEntry(pid, t); });
  };
}

// Set once this process reaps orphans: only then are all its children known to be spawned by
// Process, and one that none owns an orphan; elsewhere a child forked by other means is left to
// whoever forked it.
std::atomic<bool> reaping{false};

void reapLoop() {
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
    if (rc != 0) {
      // No child at all (ECHILD): one appears only through a spawn, so looking again soon is
      // enough.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (reapUnowned(info.si_pid)) continue;
    // The first exited child is some Process's, which reaps it itself; orphans behind it are
    // looked for by name until it has.
    reapOrphans();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

Status becomeSubreaper() {
  static const Status kResult = []() -> Status {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
      return fail(systemError("become the reaper of orphaned descendants"));
    reaping = true;
    std::thread(reapLoop).detach();
    return {};
  }();
  return kResult;
}

std::string treeTag() {
  static std::atomic<unsigned> next{1};
  return std::string(kTagPrefix) + std::to_string(::getpid()) + "=" + std::to_string(next++);
}

std::string anyTreeTag() { return std::string(kTagPrefix) + std::to_string(::getpid()) + "="; }

std::vector<pid_t> childrenOf(pid_t pid) {
  if (!procChildrenWorks()) return childrenByScan(pid);
  std::vector<pid_t> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream in(readWholeFile(base + "/" + e->d_name + "/children"));
    pid_t kid;
    while (in >> kid) out.push_back(kid);
  }
  ::closedir(d);
  return out;
}

std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<pid_t> out;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (pid_t kid : childrenOf(p)) {
      if (std::find(out.begin(), out.end(), kid) != out.end()) continue;
      out.push_back(kid);
      todo.push_back(kid);
    }
  }
  return out;
}

void endTrees(const std::vector<Process*>& roots, const std::vector<std::string>& tags,
              std::chrono::milliseconds grace) {
  Tree tree(carrying(tags));
  for (Process* root : roots)
    if (root != nullptr) tree.addRoot(root->pidFd(), root->pid());
  end(tree, grace);
}

void endTree(Process& root, std::string_view tag, std::chrono::milliseconds grace) {
  endTrees({&root}, {std::string(tag)}, grace);
}

void endTagged(std::string_view tag, std::chrono::milliseconds grace) {
  Tree tree(carrying({std::string(tag)}));
  end(tree, grace);
}

void endAllDescendants(std::chrono::milliseconds grace) {
  Tree tree([](pid_t) { return true; });
  end(tree, grace);
}

std::vector<pid_t> reapOrphans() {
  std::vector<pid_t> out;
  if (!reaping) return out;
  for (pid_t kid : childrenOf(::getpid())) {
    const char s = statOf(kid).state;
    if ((s == 'Z' || s == 'X') && reapUnowned(kid)) out.push_back(kid);
  }
  return out;
}

}  // namespace core
