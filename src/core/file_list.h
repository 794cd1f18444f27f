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
  std::vector<std::string> paths;  // relative to the workspace: files and folders
  // git's lists hold their files first, then the folders above them; this many are the files
  // (a walk's entries all count here).
  std::size_t files = 0;
  bool capped = false;  // the listing stopped at kMaxListedPaths
  bool fromGit = false;
};

// Lists `root`. git gets `deadline` before it is abandoned for the walk.
Result<FileList> listWorkspaceFiles(const std::string& root, std::chrono::milliseconds deadline);

// One half of git's list, with the folders above its files: the tracked files (read from the
// index, quick) or the untracked ones .gitignore lets through (a walk of the tree). An error when
// this is no work tree, git is missing or takes longer than `deadline`.
enum class GitFiles { Tracked, Untracked };
Result<FileList> listGitFiles(const std::string& root, GitFiles which, std::chrono::milliseconds deadline);

// The two halves as one list: `more`'s files, and its folders `list` does not hold yet.
FileList mergeFileLists(const FileList& list, FileList&& more);

// The walk alone (what a folder outside git gets).
Result<FileList> walkWorkspace(const std::string& root);

}  // namespace core
