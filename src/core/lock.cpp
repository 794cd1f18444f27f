#include "core/lock.h"
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "core/home.h"
#include "core/protocol.h"
#include "core/strings.h"

namespace core {

namespace {

constexpr auto kStandDownWait = std::chrono::seconds(2);
constexpr auto kStandDownPoll = std::chrono::milliseconds(100);
// SIGKILL is delivered asynchronously; give the kernel a moment to finish the process.
constexpr int kKillSettleMs = 1000;
constexpr std::string_view kFallbackExe = "korvane-tui";

using Fd = UniqueFd;

std::string readLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string_view lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file name of an executable path; an executable replaced on disk (an upgrade) is
// reported by the system with " (deleted)", which does not make it another program.
std::string_view exeName(std::string_view path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return lastElement(path);
}

std::string procPath(pid_t pid, const char* leaf) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/proc/%d%s", static_cast<int>(pid), leaf);
  return buf;
}

std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status mkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError("mkdir " + dir, ENOTDIR));
  }
  if (dir != "/" && dir != ".") {
    if (auto up = mkdirAll(parentDir(dir)); !up) return up;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return fail(systemError("mkdir " + dir));
  return {};
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write"));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Raw system calls: glibc's own declarations lack C linkage in some versions.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Whether the process has ended, through its pidfd when there is one.
bool gone(int pidfd, pid_t pid, int waitMs = 0) {
  if (pidfd < 0) return !processAlive(pid);
  pollfd p{pidfd, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, waitMs);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

Status sendSignal(int pidfd, pid_t pid, int sig, const char* name) {
  int rc = pidfd >= 0 ? pidfdSendSignal(pidfd, sig) : ::kill(pid, sig);
  if (rc != 0) return fail(systemError(std::string(name) + " process " + std::to_string(pid)));
  return {};
}

}  // namespace

std::string sanitiseLockName(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One '-' per code point: skip the continuation bytes of a well-formed sequence.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    if (c >= 0xF5) len = 1;
    size_t j = 1;
    while (j < len && i + j < name.size() && (static_cast<unsigned char>(name[i + j]) & 0xC0) == 0x80) ++j;
    out += '-';
    i += j == len ? len : 1;
  }
  return out.empty() ? "session" : out;
}

std::string workspaceLockName(std::string_view workspace) {
  auto trimmed = trimAsciiSpace(workspace);
  if (trimmed.empty()) return "session";
  // The whole path as given, not the trimmed one: it names the folder the surface resolved.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : workspace) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return sanitiseLockName(lastElement(trimmed)) + "-" + hex;
}

std::string ownExecutable() { return readLink("/proc/self/exe"); }

bool LockHolder::ownedByThisSurface() const {
  if (exe.empty()) return false;
  const std::string own = ownExecutable();
  if (own.empty()) return false;
  return exeName(exe) == exeName(own);
}

Result<LockHolder> readLock(const std::string& path) {
  // Non-blocking open and a regular-file check: a FIFO or device at the path must not hang us.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(systemError("open " + path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(systemError("stat " + path));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > kMaxLockBytes)
    return fail(path + ": too large for a lock file");

  std::string content(kMaxLockBytes + 1, '\0');
  size_t got = 0;
  while (got < content.size()) {
    ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("read " + path));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxLockBytes) return fail(path + ": too large for a lock file");
  content.resize(got);

  auto text = trimAsciiSpace(content);
  auto nl = text.find('\n');
  auto first = trimAsciiSpace(text.substr(0, nl));
  long long id = -1;
  auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), id);
  if (first.empty() || ec != std::errc{} || end != first.data() + first.size() || id < 0 || id > INT_MAX) {
    return fail(path + ": first line is not a process id");
  }
  LockHolder h;
  h.pid = static_cast<pid_t>(id);
  if (nl != std::string_view::npos) h.exe = std::string(trimAsciiSpace(text.substr(nl + 1)));
  return h;
}

Status writeLock(const std::string& path) {
  const std::string dir = parentDir(path);
  if (auto st = mkdirAll(dir); !st) return st;

  std::string exe = ownExecutable();
  if (exe.empty()) exe = kFallbackExe;
  const std::string content = std::to_string(::getpid()) + "\n" + exe + "\n";

  std::string tmp = dir + "/." + std::string(lastElement(path)) + ".XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(systemError("create temporary lock in " + dir));
  auto cleanup = [&](Error e) {
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  if (::fchmod(fd.get(), 0644) != 0) return cleanup(systemError("chmod " + tmp));
  if (auto st = writeAll(fd.get(), content); !st) return cleanup(wrap(tmp, st.error()));
  // Durable before it becomes the lock, so a crash leaves the old lock or the whole new one.
  if (::fsync(fd.get()) != 0) return cleanup(systemError("fsync " + tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(systemError("rename to " + path));
  return {};
}

bool processAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie has ended; only its exit status waits to be collected.
  FILE* f = std::fopen(procPath(pid, "/stat").c_str(), "re");
  if (f == nullptr) return true;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string_view stat(buf, n);
  auto paren = stat.rfind(')');
  if (paren != std::string_view::npos && paren + 2 < stat.size()) {
    char state = stat[paren + 2];
    if (state == 'Z' || state == 'X') return false;
  }
  return true;
}

bool isSurfaceProcess(pid_t pid) {
  if (pid <= 0) return false;
  struct stat st {};
  if (::stat(procPath(pid, "").c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  const std::string own = ownExecutable();
  const std::string theirs = readLink(procPath(pid, "/exe"));
  return !own.empty() && !theirs.empty() && exeName(own) == exeName(theirs);
}

Status releaseHolder(pid_t pid, Clock& clock) {
  if (pid <= 0) return fail("invalid process id " + std::to_string(pid));
  // The pidfd pins the process we check; a signal through it can never reach a recycled id.
  Fd pidfd(pidfdOpen(pid));
  if (pidfd.get() < 0 && errno == ESRCH) return {};  // already gone: nothing left to stand down
  if (pidfd.get() < 0 && errno != ENOSYS) return fail(systemError("find process " + std::to_string(pid)));
  if (!isSurfaceProcess(pid))
    return fail("process " + std::to_string(pid) + " is not a surface of this user");

  if (auto st = sendSignal(pidfd.get(), pid, SIGTERM, "SIGTERM"); !st) {
    return st.error().is(ESRCH) ? Status{} : st;
  }
  const auto start = clock.now();
  while (clock.now() - start < kStandDownWait) {
    if (gone(pidfd.get(), pid)) return {};
    clock.sleepFor(kStandDownPoll);
  }
  if (gone(pidfd.get(), pid)) return {};
  if (auto st = sendSignal(pidfd.get(), pid, SIGKILL, "SIGKILL"); !st) return st;
  if (gone(pidfd.get(), pid, kKillSettleMs)) return {};
  return fail("the process is still running after SIGKILL");
}

Status releaseHolder(pid_t pid) { return releaseHolder(pid, *steadyClock()); }

std::string SessionLock::path() const {
  std::string root = homeDir();
  if (root.empty()) root = tempDir();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/.korvane/locks/" + workspaceLockName(workspace_) + ".lock";
}

void SessionLock::release() const {
  const std::string p = path();
  if (auto holder = readLock(p); holder && holder->pid == ::getpid()) ::unlink(p.c_str());
}

}  // namespace core
