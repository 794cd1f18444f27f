#pragma once
// The files and folders of a workspace, for mentioning them in a prompt. In a git work tree
// the list is git's own (tracked and untracked, .gitignore honoured), from a child with a
// deadline; elsewhere a walk that skips hidden folders and the usual dependency and build
// folders. Folders are listed with a trailing "/". Never more than kMaxListedPaths.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/error.h"

namespace core {

inline constexpr std::size_t kMaxListedPaths = 1000000;

struct FileList {
  std::vector<std::string> paths;  // relative to the workspace, files and folders
  bool capped = false;             // the listing stopped at kMaxListedPaths
  bool fromGit = false;
};

// Lists `root`. git gets `deadline` before it is abandoned for the walk.
Result<FileList> listWorkspaceFiles(const std::string& root, std::chrono::milliseconds deadline);

// The walk alone (what a folder outside git gets).
Result<FileList> walkWorkspace(const std::string& root);

}  // namespace core
