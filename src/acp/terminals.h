#pragma once
// The commands the agent runs through terminal/*: each in a process group of its own, its
// standard output and error merged into one buffer cut from the start (at a character
// boundary) once it passes the byte limit. Killing or releasing a terminal ends the command and
// everything it started, even what left its group or session (by its tree tag once the command
// itself has gone); every terminal is ended when this program ends.
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acp/json.h"
#include "acp/workspace_fs.h"
#include "core/process.h"

namespace acp {

// Output kept per terminal when the agent names no limit.
inline constexpr std::size_t kDefaultOutputLimit = 4 * 1024 * 1024;

// A descriptor that becomes readable when process `pid` exits (-1 when the kernel has none).
int openPidFd(pid_t pid);

struct TerminalExit {
  std::optional<std::int64_t> code;
  std::string signal;  // "SIGKILL", empty when it exited
  Json toJson() const;
};

class Terminals {
 public:
  Terminals() = default;
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;
  ~Terminals() { endAll(); }

  // Starts terminal/create's command; the new terminal's id.
  core::Result<std::string> create(const Json& params, const WorkspaceFs& fs);

  // terminal/output's result, or nullopt for an unknown id.
  std::optional<Json> output(const std::string& id) const;
  // The exit when the command has ended; nullopt while it runs (or for an unknown id).
  std::optional<TerminalExit> exitOf(const std::string& id) const;
  bool known(const std::string& id) const { return terms_.contains(id); }
  bool kill(const std::string& id);
  // Kills the command if it still runs and forgets the terminal once it has ended.
  bool release(const std::string& id);

  // What happened on one poll round: output read and terminals that ended.
  struct Events {
    std::vector<std::pair<std::string, std::string>> output;  // id, bytes
    std::vector<std::string> exited;
  };
  // Descriptors to wait on, each tagged with its index for `handle`.
  void addPollFds(std::vector<pollfd>& fds, std::vector<std::string>& owners) const;
  Events handle(const std::vector<pollfd>& fds, std::size_t from, const std::vector<std::string>& owners);

  void endAll();

 private:
  struct Term {
    std::unique_ptr<core::Process> proc;
    core::UniqueFd out;
    core::UniqueFd pidFd;
    std::string buffer;
    std::size_t limit = kDefaultOutputLimit;
    bool truncated = false;
    std::optional<TerminalExit> exit;
    bool released = false;
    std::string tag;  // the tree tag in its environment
  };
  void reap(Term& t);
  static void end(Term& t);
  std::map<std::string, Term> terms_;
  std::uint64_t next_ = 1;
};

}  // namespace acp
