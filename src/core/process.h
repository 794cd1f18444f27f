#pragma once
// Child processes and the file descriptors around them. Every descriptor this module opens is
// close-on-exec, and a spawned child closes every descriptor above 2 before exec, so nothing
// opened concurrently by another thread leaks into it. A Process never signals a process id it
// has already reaped (the id could belong to someone else by then). Every child not yet reaped
// is known process-wide, so a program on its way out can end them all (killLiveChildren).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe.
Result<Pipe> openPipe();

// The full path of an executable named `name`, searched on `path` (a colon-separated list, as
// in $PATH; empty entries mean the current folder). A name containing "/" is checked as is.
// Fails with "executable file not found in $PATH" (ENOENT).
Result<std::string> lookPath(std::string_view name, std::string_view path);
// The same on this process's own $PATH, or the system's default path (confstr _CS_PATH) when
// PATH is unset or empty.
Result<std::string> lookPath(std::string_view name);
std::string searchPath();

// `env` with `extra` appended, where a name that occurs twice keeps its later value (at the
// position of its first occurrence).
std::vector<std::string> mergeEnv(std::vector<std::string> env, const std::vector<std::string>& extra);
// This process's own environment as NAME=value entries.
std::vector<std::string> currentEnv();

// A lexically cleaned path: repeated and trailing separators, "." and resolvable ".." removed;
// an empty path becomes ".".
std::string cleanPath(std::string_view path);

struct SpawnOptions {
  std::string program;            // a path (a relative one from the current folder, not `dir`);
                                  // a bare name is looked up on $PATH
  std::vector<std::string> args;  // without the program name
  std::string dir;                // working folder; empty keeps the current one
  std::vector<std::string> env;   // the child's whole environment
  int stdinFd = -1;               // descriptors that become 0, 1, 2 in the child; -1 inherits
  int stdoutFd = -1;
  int stderrFd = -1;
  // The child leads a process group of its own: signals reach the whole group, and the group
  // is killed once the child has exited, so no descendant that stayed in it outlives the child.
  // (A descendant that left for a session of its own is out of reach.)
  bool ownGroup = false;
};

// How a process ended.
struct ExitStatus {
  int code = 0;    // exit status when it exited
  int signal = 0;  // the signal that ended it, 0 when it exited

  bool ok() const { return code == 0 && signal == 0; }
  // "exit status 3" or "signal: Killed"; nullopt for a clean exit.
  std::optional<Error> error() const;
};

// A spawned child. Wait and Signal may be called from different threads.
class Process {
 public:
  static Result<Process> spawn(const SpawnOptions& opts);

  Process(Process&& o) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  // Kills and reaps a child nobody waited for, so no zombie is left behind.
  ~Process();

  pid_t pid() const { return pid_; }

  // Blocks until the child exits and reaps it (killing its group first, with ownGroup). Only
  // one thread may wait.
  ExitStatus wait();
  // Waits up to `timeout` for the child to exit, without reaping it; true once it has (Wait
  // then returns at once).
  bool waitExited(std::chrono::milliseconds timeout);
  // Sends `sig` to the child (to its whole group, with ownGroup) unless the child was already
  // reaped; false when nothing was sent.
  bool signal(int sig);
  bool reaped() const;
  // A pidfd for the child (-1 once reaped, or where the kernel has none): it names this child
  // even after its id is reused.
  UniqueFd pidFd() const;

 private:
  Process(pid_t pid, bool group) : pid_(pid), group_(group) {}
  pid_t pid_ = -1;
  bool group_ = false;
  mutable std::mutex mu_;  // guards reaped_ against Signal racing the reaping
  bool reaped_ = false;
};

// Kills every child spawned here and not yet reaped (the whole group of one that leads its
// own): for the way out of a program, so no runtime outlives it whoever still holds its Process.
void killLiveChildren();

// Reaps `pid` if it has exited and no Process owns it; checked and done under the lock spawning
// and waiting take, so a Process never loses its child's exit to it. True when reaped.
bool reapUnowned(pid_t pid);

// Reads '\n'-terminated lines from a descriptor into a buffer that starts at `initialBytes` and
// grows on demand up to `maxLineBytes` (the longest line it accepts, "\n" not counted).
class LineReader {
 public:
  enum class Status { Line, End, TooLong, Failed };

  LineReader(int fd, std::size_t initialBytes, std::size_t maxLineBytes);

  // The next line without its "\n" (a final line without one counts too). One trailing "\r"
  // is dropped. `line` stays valid until the next call. Failed sets `error`.
  Status next(std::string_view& line, Error& error);

  // Once `signalFd` becomes readable (it is polled, never read), only the bytes the pipe holds
  // at that moment are still read, then reading ends as at end of file. Lets the reader of a
  // dead process's pipe take everything the process wrote and stop, even while a descendant
  // keeps the pipe open and goes on writing.
  void stopAfter(int signalFd) { signal_ = signalFd; }

 private:
  int fd_;
  int signal_ = -1;
  bool signalled_ = false;
  std::size_t budget_ = 0;  // bytes still to read once signalled
  std::size_t initial_;
  std::size_t max_;
  std::vector<char> buf_;
  std::size_t start_ = 0;    // first byte of unconsumed data
  std::size_t end_ = 0;      // one past the last byte read
  std::size_t scanned_ = 0;  // bytes after start_ already known to hold no '\n'
  bool eof_ = false;
};

// Writes to a child that died fail with EPIPE instead of killing this process with SIGPIPE.
// A handler the program installed itself is left alone. Idempotent.
void ignoreSigpipe();

// A small file read whole with plain reads, as /proc's are: empty when it cannot be opened or
// read. A process that ends between the open and the read makes the read fail (ESRCH), which a
// stream would throw on.
std::string readWholeFile(const std::string& path);

}  // namespace core
