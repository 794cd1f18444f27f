#pragma once
// The session ownership lock: one small file per workspace under ~/.korvane/locks naming the
// surface process that owns the live stream session.
// Line 1 is the holder's process id, line 2 its executable path.
//
// The owner keeps an advisory lock (flock) on the file for as long as it owns the session, so
// the kernel, not the file's text, says whether a live owner exists: a file nobody holds is
// stale and is taken over without signalling anyone, and of two surfaces taking it at once only
// one gets it. A live owner is only ever signalled when the kernel names it as the flock's
// holder and the system proves it is a surface: it runs an executable with this program's file
// name and belongs to this user. Signals go through a pidfd so a recycled id cannot redirect
// them.
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace core {

struct LockHolder {
  pid_t pid = 0;
  std::string exe;  // may be empty

  // The holder's recorded executable has the same file name as this process's executable.
  bool ownedByThisSurface() const;
};

// Letters, digits, '-' and '_' stay; every other code point becomes one '-'; "" -> "session".
std::string sanitiseLockName(std::string_view name);

// The lock file's name without ".lock" for a workspace path: the sanitised last element, "-",
// and the 64-bit FNV-1a hash of the path's bytes in 16 lower-case hex digits, so workspaces
// that share a folder name never share a lock ("/home/u/a/app" -> "app-f7a5c9f89a514b65").
// A blank path gives "session".
std::string workspaceLockName(std::string_view workspace);

// One workspace's session lock file: ~/.korvane/locks/<workspaceLockName>.lock of the
// workspace's resolved path (links followed; the path as given when it cannot be resolved),
// under the temporary folder when there is no home. The home is looked up on each use.
class SessionLock {
 public:
  explicit SessionLock(std::string workspace) : workspace_(std::move(workspace)) {}

  const std::string& workspace() const { return workspace_; }
  std::string path() const;
  // Deletes the lock file when it names this process, so a session another surface took over
  // stays with it, and lets its flock go; never reports anything.
  void release() const;

 private:
  std::string workspace_;
};

// Lock files are tiny; anything larger than this is not a lock file.
inline constexpr std::size_t kMaxLockBytes = 4096;

// Reads a lock file. Fails when it is missing, unreadable, not a regular file, over
// kMaxLockBytes, or its first line is not a process id (a decimal integer from 0 to the
// largest pid_t; negative ids are rejected since they would name process groups).
Result<LockHolder> readLock(const std::string& path);

// Takes the lock's flock without waiting (kept until release or exit) and records this process
// as the holder, rewriting the file in place; creates the folders (0755). Fails with EWOULDBLOCK
// ("<path>: held by a running process") while another process holds it.
Status writeLock(const std::string& path);

// This process holds the flock of the file now at `path`.
bool holdsLock(const std::string& path);

// The process the kernel names as holding the flock of the file at `path`; 0 when none or
// when the system cannot tell.
pid_t lockOwner(const std::string& path);

// This process's executable path; "" when the system cannot tell.
std::string ownExecutable();

// Exists and is not a zombie. A process of another user still counts as alive.
bool processAlive(pid_t pid);

// The live process runs an executable with this program's file name and belongs to this user.
bool isSurfaceProcess(pid_t pid);

// Asks a surface to stand down: SIGTERM, up to 2 seconds for it to end (checked every
// 100 ms), then SIGKILL. Refuses a process that isSurfaceProcess does not confirm.
Status releaseHolder(pid_t pid, Clock& clock);
Status releaseHolder(pid_t pid);

}  // namespace core
