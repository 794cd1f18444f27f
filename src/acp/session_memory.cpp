/*
 * Keeps one session id in a small file that belongs to the parent process. forParent builds the
 * file's path from the parent's id and start time, and recall, remember and forget all work on
 * that path. When the parent cannot be identified or no private folder can be had, the path is
 * empty and all three do nothing, so callers need no separate check.
 */
#include "acp/session_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "core/process.h"

namespace acp {

namespace {

// Field 22 of /proc/PID/stat: the process's start time in clock ticks since boot.
std::string startTime(pid_t pid) {
  const std::string stat = core::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return {};
  // Skips ") " so that the first word read is field 3; twenty reads then leave field 22 in
  // `field`.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {}
  return field;
}

// A folder only this user can enter, made when missing; empty when that cannot be had.
std::string privateDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime && *runtime == '/' ? std::string(runtime) + "/korvane-acp"
                                                     : "/tmp/korvane-acp-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name is refused. mkdir's result
  // does not matter, as the folder usually exists already; these checks decide. Mode 0755 fails,
  // since 0755 & 077 is 055.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return dir;
}

}  // namespace

SessionMemory SessionMemory::forParent() {
  const pid_t parent = ::getppid();
  const std::string started = startTime(parent);
  const std::string dir = started.empty() ? std::string() : privateDir();
  if (dir.empty()) return SessionMemory(std::string());
  return SessionMemory(dir + "/" + std::to_string(parent) + "-" + started + ".session");
}

std::string SessionMemory::recall() const {
  if (path_.empty()) return {};
  core::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {};
  // As large as the longest id remember accepts.
  char buf[1024];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void SessionMemory::remember(const std::string& sessionId) const {
  if (path_.empty() || sessionId.empty() || sessionId.size() > 1024) return;
  // Written beside the real file and renamed over it, so recall finds the old id or the whole new
  // one, not a part.
  const std::string tmp = path_ + ".new";
  core::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  const bool ok =
      ::write(fd.get(), sessionId.data(), sessionId.size()) == static_cast<ssize_t>(sessionId.size());
  fd.reset();
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) ::unlink(tmp.c_str());
}

void SessionMemory::forget() const {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace acp
