#include "core/process.h"

#include <mutex>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace core {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<Pipe> openPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("pipe"));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::string_view envName(std::string_view entry) {
  const auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// Children spawned and not yet reaped, as (pid, leads its own group). An entry leaves before
// its child is reaped, under the same lock killLiveChildren holds, so a kill from there never
// reaches a recycled id.
struct LiveChildren {
  std::mutex mu;
  std::vector<std::pair<pid_t, bool>> live;
};

LiveChildren& liveChildren() {
  static LiveChildren* children = new LiveChildren;  // never destroyed: used on the way out
  return *children;
}

bool isLive(const LiveChildren& c, pid_t pid) {
  return std::any_of(c.live.begin(), c.live.end(), [pid](const auto& e) { return e.first == pid; });
}

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::string> lookPath(std::string_view name, std::string_view path) {
  const std::string file(name);
  if (file.find('/') != std::string::npos) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return fail(systemError(file));
    if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) return fail(systemError(file, EACCES));
    return file;
  }
  if (!file.empty()) {
    std::size_t pos = 0;
    while (pos <= path.size()) {
      std::size_t end = path.find(':', pos);
      if (end == std::string_view::npos) end = path.size();
      std::string dir(path.substr(pos, end - pos));
      if (dir.empty()) dir = ".";
      const std::string candidate = dir + "/" + file;
      if (isExecutableFile(candidate)) return candidate;
      pos = end + 1;
    }
  }
  return fail(Error{"executable file not found in $PATH", ENOENT});
}

std::string searchPath() {
  if (const char* path = ::getenv("PATH"); path != nullptr && *path != '\0') return path;
  // No PATH at all must not mean "search the current folder", which a workspace controls: the
  // system's default path stands in, as the shells' own lookup does.
  std::string fallback(256, '\0');
  const std::size_t n = ::confstr(_CS_PATH, fallback.data(), fallback.size());
  if (n == 0) return "/usr/bin:/bin";
  if (n > fallback.size()) {
    fallback.resize(n);
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
  }
  fallback.resize(n - 1);
  return fallback;
}

Result<std::string> lookPath(std::string_view name) { return lookPath(name, searchPath()); }

std::vector<std::string> mergeEnv(std::vector<std::string> env, const std::vector<std::string>& extra) {
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::string> out;
  out.reserve(env.size() + extra.size());
  auto add = [&](std::string entry) {
    std::string name(envName(entry));
    if (auto it = index.find(name); it != index.end()) {
      out[it->second] = std::move(entry);
    } else {
      index.emplace(std::move(name), out.size());
      out.push_back(std::move(entry));
    }
  };
  for (std::string& e : env) add(std::move(e));
  for (const std::string& e : extra) add(e);
  return out;
}

std::vector<std::string> currentEnv() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::optional<Error> ExitStatus::error() const {
  if (signal != 0) {
    const char* name = ::strsignal(signal);
    return Error{std::string("signal: ") + (name ? name : std::to_string(signal)), 0};
  }
  if (code != 0) return Error{"exit status " + std::to_string(code), 0};
  return std::nullopt;
}

Result<Process> Process::spawn(const SpawnOptions& opts) {
  std::string program = opts.program;
  if (program.find('/') == std::string::npos) {
    auto found = lookPath(program);
    if (!found) return fail(found.error());
    program = *found;
  }
  if (!program.starts_with('/') && !opts.dir.empty()) {
    // A relative path names a file from here, not from the folder the child starts in.
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return fail(systemError("getcwd"));
    program = cleanPath(std::string(cwd) + "/" + program);
  }
  if (!opts.dir.empty()) {
    struct stat st {};
    if (::stat(opts.dir.c_str(), &st) != 0) return fail(systemError("chdir " + opts.dir));
    if (!S_ISDIR(st.st_mode))
      return fail(Error{"chdir " + opts.dir + ": " + std::strerror(ENOTDIR), ENOTDIR});
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(systemError("spawn", rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(systemError("spawn", rc));
  }
  int rc = 0;
  const int fds[3] = {opts.stdinFd, opts.stdoutFd, opts.stderrFd};
  for (int target = 0; target < 3 && rc == 0; ++target) {
    if (fds[target] >= 0) rc = posix_spawn_file_actions_adddup2(&actions, fds[target], target);
  }
  // Whatever another thread opened meanwhile without close-on-exec stays out of the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !opts.dir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, opts.dir.c_str());
  // The child starts with default signal handling and no blocked signals, whatever this
  // process ignores (SIGPIPE) or blocks in its threads.
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGTSTP);  // ignored here while an editor has the terminal
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (opts.ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  // Spawned and registered under one lock: a reaper of orphans never takes this child for one.
  auto& live = liveChildren();
  std::unique_lock liveLock(live.mu);
  if (rc == 0) {
    std::vector<std::string> argvStrings;
    argvStrings.reserve(opts.args.size() + 1);
    argvStrings.push_back(opts.program);
    argvStrings.insert(argvStrings.end(), opts.args.begin(), opts.args.end());
    auto argv = cStrings(argvStrings);
    auto envp = cStrings(opts.env);
    rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(systemError(program, rc));
  live.live.emplace_back(pid, opts.ownGroup);
  liveLock.unlock();
  return Process(pid, opts.ownGroup);
}

Process::Process(Process&& o) noexcept : pid_(o.pid_), group_(o.group_), reaped_(o.reaped_) {
  o.pid_ = -1;
  o.reaped_ = true;
}

Process::~Process() {
  if (pid_ <= 0) return;
  bool reaped;
  {
    std::lock_guard lock(mu_);
    reaped = reaped_;
  }
  if (!reaped) {
    signal(SIGKILL);
    wait();
  }
}

ExitStatus Process::wait() {
  ExitStatus status;
  if (pid_ <= 0) return status;
  // Wait without reaping first, so Signal can never hit a recycled process id: the id stays
  // ours until the reap below, which happens under the lock Signal takes.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
  std::lock_guard lock(mu_);
  if (reaped_) return status;
  // The exited child is a zombie until reaped, so the group's id is still ours: end whatever
  // stayed in the group before letting the id go.
  if (group_) ::killpg(pid_, SIGKILL);
  int raw = 0;
  pid_t got;
  {
    // Unregistered and reaped under one lock, so reapUnowned never sees it unowned and alive.
    auto& c = liveChildren();
    std::lock_guard liveLock(c.mu);
    std::erase_if(c.live, [this](const auto& e) { return e.first == pid_; });
    do {
      got = ::waitpid(pid_, &raw, 0);
    } while (got < 0 && errno == EINTR);
  }
  reaped_ = true;
  if (got == pid_) {
    if (WIFEXITED(raw))
      status.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
      status.signal = WTERMSIG(raw);
  }
  return status;
}

bool Process::waitExited(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || reaped()) return true;
  // Polled: a child's exit has no descriptor to wait on without a thread of its own, and the
  // callers (short-lived helper programs) wait a few seconds at most.
  constexpr auto kStep = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG);
    if (rc == 0 && info.si_pid == pid_) return true;
    if (rc != 0 && errno != EINTR) return true;  // nothing left to wait for
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, deadline - now));
  }
}

bool Process::signal(int sig) {
  std::lock_guard lock(mu_);
  if (reaped_ || pid_ <= 0) return false;
  return (group_ ? ::killpg(pid_, sig) : ::kill(pid_, sig)) == 0;
}

void killLiveChildren() {
  auto& c = liveChildren();
  std::lock_guard lock(c.mu);
  for (const auto& [pid, group] : c.live) group ? ::killpg(pid, SIGKILL) : ::kill(pid, SIGKILL);
}

bool reapUnowned(pid_t pid) {
  auto& c = liveChildren();
  std::lock_guard lock(c.mu);
  if (isLive(c, pid)) return false;
  int raw = 0;
  return ::waitpid(pid, &raw, WNOHANG) == pid;
}

bool Process::reaped() const {
  std::lock_guard lock(mu_);
  return reaped_;
}

UniqueFd Process::pidFd() const {
  std::lock_guard lock(mu_);
  if (reaped_ || pid_ <= 0) return UniqueFd();
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

LineReader::LineReader(int fd, std::size_t initialBytes, std::size_t maxLineBytes)
    : fd_(fd), initial_(initialBytes), max_(maxLineBytes) {
  buf_.resize(initial_);
}

LineReader::Status LineReader::next(std::string_view& line, Error& error) {
  for (;;) {
    // A complete line already buffered?
    const char* base = buf_.data();
    if (const void* nl = std::memchr(base + start_ + scanned_, '\n', end_ - start_ - scanned_)) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      std::size_t len = at - start_;
      if (len > max_) return Status::TooLong;
      line = std::string_view(base + start_, len);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start_ = at + 1;
      scanned_ = 0;
      return Status::Line;
    }
    scanned_ = end_ - start_;
    if (scanned_ > max_) return Status::TooLong;
    if (eof_) {
      if (start_ == end_) return Status::End;
      line = std::string_view(base + start_, end_ - start_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start_ = end_;
      scanned_ = 0;
      return Status::Line;
    }
    // Make room: move the partial line to the front, grow when it fills the buffer.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    } else if (end_ == buf_.size()) {
      // One byte beyond the limit lets a line of exactly max_ bytes be told from a longer one.
      const std::size_t cap = max_ + 2;
      if (buf_.size() >= cap) return Status::TooLong;
      buf_.resize(std::min(cap, buf_.size() * 2));
    }
    if (end_ == 0 && buf_.size() > initial_ * 4) {  // give back what one huge line took
      buf_.resize(initial_);
      buf_.shrink_to_fit();
    }

    // Once signalled, only what the pipe held at that moment is still read.
    if (signalled_ && budget_ == 0) {
      eof_ = true;
      continue;
    }
    if (!signalled_) {
      bool readable = false;
      while (!readable) {
        pollfd pfds[2] = {{fd_, POLLIN, 0}, {signal_, POLLIN, 0}};
        const int n = signal_ >= 0 ? 2 : 1;
        if (::poll(pfds, static_cast<nfds_t>(n), -1) < 0) {
          if (errno == EINTR) continue;
          error = systemError("poll");
          return Status::Failed;
        }
        if (n == 2 && (pfds[1].revents & (POLLIN | POLLHUP)) != 0) {
          signalled_ = true;
          int held = 0;
          budget_ = ::ioctl(fd_, FIONREAD, &held) == 0 && held > 0 ? static_cast<std::size_t>(held) : 0;
          break;
        }
        readable = (pfds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      }
      if (signalled_) continue;
    }
    std::size_t room = buf_.size() - end_;
    if (signalled_) room = std::min(room, budget_);
    const ssize_t got = ::read(fd_, buf_.data() + end_, room);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = systemError("read");
      return Status::Failed;
    }
    if (got == 0) eof_ = true;
    if (signalled_) budget_ -= static_cast<std::size_t>(got);
    end_ += static_cast<std::size_t>(got);
  }
}

void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

std::string readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      if (n < 0) out.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace core
