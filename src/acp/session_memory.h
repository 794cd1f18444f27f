#pragma once
// Which session the agent had, so that when the surface restarts its runtime (its recovery
// after the agent died) the new korvane-acp takes the same session up again with session/load.
// Keyed by the surface's process id and start time: a new surface never resumes an old
// surface's session, and a recycled process id never matches. The file lives in a private
// folder of the user's ($XDG_RUNTIME_DIR/korvane-acp, else /tmp/korvane-acp-UID, mode 0700).
#include <string>

namespace acp {

class SessionMemory {
 public:
  // The memory of this process's parent (the surface); disabled when no safe place exists.
  static SessionMemory forParent();
  explicit SessionMemory(std::string path) : path_(std::move(path)) {}

  std::string recall() const;
  void remember(const std::string& sessionId) const;
  void forget() const;

 private:
  std::string path_;  // empty: disabled
};

}  // namespace acp
