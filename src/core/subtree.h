#pragma once
// Ending whole process trees. A child that detaches (a session of its own, a double fork) is out
// of reach of its process group, so this program makes itself the reaper of its descendants'
// orphans: they stay its descendants, found through /proc and ended whatever their group or
// session. A tree is frozen (SIGSTOP) from the top down until no new process appears, then asked
// to end (SIGTERM), then killed (SIGKILL) when `grace` runs out; every signal goes through a
// pidfd, so a process id recycled meanwhile is never hit.
//
// Once a parent has gone, nothing says which tree an orphan came from; a tree tag does. It is an
// environment entry (treeTag) given to a spawned child, inherited by whatever it starts, and
// read back from the orphans of this program that carry it.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace core {

// How long a tree being ended gets between SIGTERM and SIGKILL, unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kTreeGrace{300};

// Makes this process the reaper of its descendants' orphans and starts reaping those that exit
// (never a child some Process still owns). Idempotent. A program that calls it starts its
// children through Process alone: any other child would be taken for an orphan.
Status becomeSubreaper();

// A new environment entry, "KORVANE_TREE_<this pid>=<n>", unique within this process.
std::string treeTag();
// Matches every tag treeTag made in this process.
std::string anyTreeTag();

// The children of `pid` (of all its threads).
std::vector<pid_t> childrenOf(pid_t pid);
// Every process below `pid`, at one moment; racy unless the tree is frozen.
std::vector<pid_t> descendantsOf(pid_t pid);

// Ends `root` (unless already reaped), everything below it, and every orphan of this process
// that carries `tag` (none when empty) with everything below those. The root stays for its owner
// to reap. Returns once every process found has exited, or after a bound.
void endTree(Process& root, std::string_view tag, std::chrono::milliseconds grace);
// The same for several roots at once, sharing one grace.
void endTrees(const std::vector<Process*>& roots, const std::vector<std::string>& tags,
              std::chrono::milliseconds grace);
// Ends every orphan of this process carrying `tag` (or, for anyTreeTag(), any tag it made) and
// everything below them.
void endTagged(std::string_view tag, std::chrono::milliseconds grace);
// Ends every descendant of this process: for the way out, once its own children are ended.
void endAllDescendants(std::chrono::milliseconds grace);

// Reaps the exited children no Process owns (what the reaper thread does; for callers that need
// it done now), once becomeSubreaper has been called. The ids reaped.
std::vector<pid_t> reapOrphans();

}  // namespace core
