#pragma once
// Paths followed beneath a folder held open, so that no step of the way can lead out of it, even
// while someone swaps folders and links on the way: the kernel's openat2 with RESOLVE_BENEATH,
// or, where the kernel lacks it or refuses a link, a walk one name at a time from the root's
// descriptor that follows no link it has not read and resolved itself.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace acp {

enum class Resolver {
  Kernel,  // openat2 (the walk when the kernel has none, or for a link with an absolute target)
  Walk,    // the walk only
};

// Errors for a path that leads out of the root carry this errno and the text "outside".
inline constexpr int kOutsideErrno = EXDEV;

// A folder beneath the root, held open (O_PATH), and where it really is ("" for the root).
struct Folder {
  core::UniqueFd fd;
  std::string rel;
};

// Where a path leads: its folder, held open, and its name there ("" when the path is that
// folder). `name` was no symbolic link when it was looked at.
struct Place {
  Folder folder;
  std::string name;
  bool exists = false;
  struct stat st {};
  // Folders made on the way, deepest last: each one's parent and name.
  std::vector<std::pair<core::UniqueFd, std::string>> made;

  std::string rel() const;
  // Removes the folders made on the way, when they are still empty.
  void unmake();
};

class Beneath {
 public:
  Beneath(core::UniqueFd root, std::string rootPath, Resolver how)
      : root_(std::move(root)), rootPath_(std::move(rootPath)), how_(how) {}

  const std::string& rootPath() const { return rootPath_; }

  // An agent's path from the root: a relative path as given, an absolute one only when it is
  // lexically under the root.
  core::Result<std::string> fromRoot(std::string_view path) const;

  // The folder `rel` leads to.
  core::Result<Folder> folder(std::string_view rel) const;

  // Where `rel` leads, links at its end followed too. With `makeFolders`, missing folders on
  // the way are made.
  core::Result<Place> locate(std::string_view rel, bool makeFolders) const;

  // The nearest folder on the way to `rel` that exists, and the names below it that do not.
  core::Result<std::pair<Folder, std::vector<std::string>>> nearest(std::string_view rel) const;

 private:
  core::Result<Folder> byKernel(std::string_view rel) const;
  core::Result<Folder> byWalk(std::string_view rel) const;
  // Makes the folders missing on the way to `rel`, each one noted in `made`.
  core::Result<Folder> makeFolder(std::string_view rel,
                                  std::vector<std::pair<core::UniqueFd, std::string>>& made) const;
  // A link's target from the root: a relative one after `from`, an absolute one lexically
  // under the root.
  core::Result<std::string> targetFromRoot(const std::string& from, const std::string& target) const;

  core::UniqueFd root_;
  std::string rootPath_;
  Resolver how_;
};

}  // namespace acp
