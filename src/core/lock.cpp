#include "core/lock.h"
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/utf8.h"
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
    // One '-' per character: a code point, or one maximal invalid subpart.
    out += '-';
    i += base::decodeUtf8(name, i).size;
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

namespace {

// The lock files this process holds, each open with its flock taken, for as long as it runs:
// the kernel drops the flock when the process ends, however it ends.
struct HeldLocks {
  std::mutex mu;
  std::map<std::string, Fd> byPath;
};
HeldLocks& heldLocks() {
  static HeldLocks* held = new HeldLocks();  // never destroyed: exit keeps the locks to the end
  return *held;
}

bool sameFile(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Opens the lock file and takes its flock without waiting. The file may be unlinked by its
// holder between the open and the flock; then the flock is on a file nobody finds any more,
// so it is opened again.
Result<Fd> openLocked(const std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
    if (fd.get() < 0) return fail(systemError("open " + path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(systemError("stat " + path));
    if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return fail(Error{path + ": held by a running process", EWOULDBLOCK});
      return fail(systemError("lock " + path));
    }
    if (sameFile(fd.get(), path)) return fd;
  }
  return fail(Error{path + ": keeps being replaced", EAGAIN});
}

}  // namespace

Status writeLock(const std::string& path) {
  if (auto st = mkdirAll(parentDir(path)); !st) return st;
  std::string exe = ownExecutable();
  if (exe.empty()) exe = kFallbackExe;
  const std::string content = std::to_string(::getpid()) + "\n" + exe + "\n";

  HeldLocks& held = heldLocks();
  std::lock_guard lock(held.mu);
  auto it = held.byPath.find(path);
  if (it != held.byPath.end() && !sameFile(it->second.get(), path)) {
    held.byPath.erase(it);  // the file was removed or replaced meanwhile: what we held is gone
    it = held.byPath.end();
  }
  if (it == held.byPath.end()) {
    auto fd = openLocked(path);
    if (!fd) return fail(fd.error());
    it = held.byPath.emplace(path, std::move(*fd)).first;
  }
  // Rewritten in place (the flock belongs to this file): the new content first, then the end
  // cut, so the first line is never missing.
  const int fd = it->second.get();
  if (::fchmod(fd, 0644) != 0) return fail(systemError("chmod " + path));
  std::string_view rest = content;
  off_t at = 0;
  while (!rest.empty()) {
    const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("write " + path));
    rest.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  if (::ftruncate(fd, at) != 0) return fail(systemError("truncate " + path));
  if (::fsync(fd) != 0) return fail(systemError("fsync " + path));
  return {};
}

bool holdsLock(const std::string& path) {
  HeldLocks& held = heldLocks();
  std::lock_guard lock(held.mu);
  auto it = held.byPath.find(path);
  return it != held.byPath.end() && sameFile(it->second.get(), path);
}

pid_t lockOwner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  FILE* f = std::fopen("/proc/locks", "re");
  if (f == nullptr) return 0;
  pid_t owner = 0;
  char line[256];
  while (owner == 0 && std::fgets(line, sizeof line, f) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    char kind[16], mode[16], access[16];
    long long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    int id = 0;
    if (std::sscanf(line, "%d: %15s %15s %15s %lld %x:%x:%llu", &id, kind, mode, access, &pid, &devMajor,
                    &devMinor, &inode) != 8)
      continue;
    if (std::string_view(kind) != "FLOCK" || inode != st.st_ino || devMajor != major(st.st_dev) ||
        devMinor != minor(st.st_dev))
      continue;
    owner = pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
  }
  std::fclose(f);
  return owner;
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

std::string resolvedWorkspace(const std::string& workspace) {
  std::string resolved = workspace;
  if (char* real = ::realpath(workspace.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  return resolved;
}

std::string SessionLock::path() const {
  const std::string resolved = resolvedWorkspace(workspace_);
  std::string root = homeDir();
  if (root.empty()) root = tempDir();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/.korvane/locks/" + workspaceLockName(resolved) + ".lock";
}

void SessionLock::release() const {
  const std::string p = path();
  // Removed while the flock is still held, so a surface waiting for it finds the file gone.
  if (auto holder = readLock(p); holder && holder->pid == ::getpid()) ::unlink(p.c_str());
  HeldLocks& held = heldLocks();
  std::lock_guard lock(held.mu);
  held.byPath.erase(p);
}

}  // namespace core
