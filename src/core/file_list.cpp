/*
 * Lists a workspace's paths by reading NUL-separated names from a git child process, or by walking
 * the folders when git yields no list. Lists from git hold the files first and then the folders
 * derived from them, with the files count marking the boundary, and merging relies on that layout.
 * The walk mixes both kinds and counts every entry in files. Lists are cut at kMaxListedPaths,
 * which sets capped.
 */
#include "core/file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/process.h"

namespace core {

namespace {

bool skippedFolder(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {"node_modules", "target", "build",
                                                  "dist",         ".venv",  "__pycache__"};
  if (name.starts_with('.')) return true;
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

// Adds every folder above the listed files ("a/b/c.txt" gives "a/" and "a/b/").
void addFolders(FileList& list) {
  list.files = list.paths.size();
  std::unordered_set<std::string_view> seen;
  // Collected apart from list.paths because the views in seen point into its strings; appending
  // during the loop could reallocate the vector and leave them dangling.
  std::vector<std::string> folders;
  for (const auto& p : list.paths) {
    std::string_view v(p);
    for (std::size_t slash = v.find('/'); slash != std::string_view::npos; slash = v.find('/', slash + 1)) {
      const std::string_view dir = v.substr(0, slash + 1);
      if (seen.insert(dir).second) folders.emplace_back(dir);
    }
  }
  for (auto& f : folders) {
    if (list.paths.size() >= kMaxListedPaths) {
      list.capped = true;
      break;
    }
    list.paths.push_back(std::move(f));
  }
}

// git's list of the files `which` selects (ls-files options), or an error when this is no work
// tree, git is missing or too slow.
Result<FileList> gitList(const std::string& root, const std::vector<std::string>& which,
                         std::chrono::milliseconds deadline) {
  auto git = lookPath("git");
  if (!git) return fail(git.error());
  auto out = openPipe();
  if (!out) return fail(out.error());
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  SpawnOptions opts;
  opts.program = *git;
  opts.args = {"-C", root, "ls-files", "-z"};
  opts.args.insert(opts.args.end(), which.begin(), which.end());
  opts.env = mergeEnv(currentEnv(), {"GIT_OPTIONAL_LOCKS=0", "LC_ALL=C"});
  opts.stdinFd = devnull.get();
  opts.stdoutFd = out->write.get();
  opts.stderrFd = devnull.get();
  opts.ownGroup = true;
  auto child = Process::spawn(opts);
  if (!child) return fail(wrap("git", child.error()));
  // The parent must drop its copy of the write end, or read would never report end of file after
  // git exits.
  out->write.reset();

  FileList list;
  list.fromGit = true;
  std::string pending;
  char buf[1 << 16];
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The time left is worked out anew on each round, so the deadline covers the whole listing and
    // a slow trickle of output cannot extend it.
    if (left.count() <= 0) {
      child->signal(SIGKILL);
      child->wait();
      return fail("git ls-files took too long");
    }
    pollfd p{out->read.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return fail(systemError("poll"));
    if (ready <= 0) continue;
    const ssize_t n = ::read(out->read.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("read git's list"));
    }
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t from = 0;
    // A read may end in the middle of a name. With "a.txt", NUL, "b.t" in the buffer, a.txt is
    // listed and "b.t" stays in pending until a later read brings the rest and its NUL.
    for (std::size_t nul = pending.find('\0'); nul != std::string::npos; nul = pending.find('\0', from)) {
      if (nul > from) list.paths.emplace_back(pending, from, nul - from);
      from = nul + 1;
      if (list.paths.size() >= kMaxListedPaths) break;
    }
    pending.erase(0, from);
    if (list.paths.size() >= kMaxListedPaths) {
      list.capped = true;
      child->signal(SIGKILL);
      break;
    }
  }
  const ExitStatus st = child->wait();
  // A capped list comes from a child that was killed on purpose, so its exit status says nothing
  // about the work tree and is ignored.
  if (!list.capped && !st.ok()) return fail("not a git work tree");
  addFolders(list);
  return list;
}

}  // namespace

Result<FileList> walkWorkspace(const std::string& root) {
  FileList list;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const std::string dirPath = rel.empty() ? root : root + "/" + rel;
    DIR* d = ::opendir(dirPath.c_str());
    if (d == nullptr) {
      if (rel.empty()) return fail(systemError("open " + root));
      continue;  // a folder we may not read is left out
    }
    std::vector<std::string> subdirs;
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool isDir = e->d_type == DT_DIR;
      // Some file systems do not report the entry type. The lookup does not follow symbolic links,
      // so a link to a folder is listed as a plain path and never entered, which keeps link cycles
      // out of the walk.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      const std::string path = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
      if (isDir) {
        // A skipped folder is neither listed nor entered; files with the same names are still
        // listed.
        if (skippedFolder(name)) continue;
        list.paths.push_back(path + "/");
        subdirs.push_back(path);
      } else {
        list.paths.push_back(path);
      }
      if (list.paths.size() >= kMaxListedPaths) {
        list.capped = true;
        list.files = list.paths.size();
        ::closedir(d);
        return list;
      }
    }
    ::closedir(d);
    // Sorted in descending order because the stack is popped from its end: c, b, a are pushed and
    // a is visited first.
    std::sort(subdirs.rbegin(), subdirs.rend());
    for (auto& s : subdirs) stack.push_back(std::move(s));
  }
  list.files = list.paths.size();
  return list;
}

Result<FileList> listWorkspaceFiles(const std::string& root, std::chrono::milliseconds deadline) {
  // Any git failure, a time-out included, falls through to the walk, which takes no deadline
  // itself.
  if (auto git = gitList(root, {"--cached", "--others", "--exclude-standard"}, deadline)) return git;
  return walkWorkspace(root);
}

Result<FileList> listGitFiles(const std::string& root, GitFiles which, std::chrono::milliseconds deadline) {
  if (which == GitFiles::Tracked) return gitList(root, {"--cached"}, deadline);
  return gitList(root, {"--others", "--exclude-standard"}, deadline);
}

// Keeps files ahead of folders: files x/a with folder x/, merged with x/b and x/, give x/a, x/b,
// x/ and a files count of 2. Only folders are checked for duplicates, so a file present in both
// lists appears twice.
FileList mergeFileLists(const FileList& list, FileList&& more) {
  FileList out;
  out.fromGit = list.fromGit && more.fromGit;
  out.capped = list.capped || more.capped;
  out.paths.reserve(list.paths.size() + more.paths.size());
  // Clamped so that a count larger than the list cannot run past its end.
  const auto filesOf = [](const FileList& l) { return std::min(l.files, l.paths.size()); };
  out.paths.insert(out.paths.end(), list.paths.begin(),
                   list.paths.begin() + static_cast<std::ptrdiff_t>(filesOf(list)));
  for (std::size_t i = 0; i < filesOf(more); ++i) out.paths.push_back(std::move(more.paths[i]));
  out.files = out.paths.size();
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = filesOf(list); i < list.paths.size(); ++i) {
    out.paths.push_back(list.paths[i]);
    seen.insert(list.paths[i]);
  }
  for (std::size_t i = filesOf(more); i < more.paths.size(); ++i)
    if (!seen.contains(more.paths[i])) out.paths.push_back(std::move(more.paths[i]));
  // Cutting from the end drops folders before any file; the files count shrinks only when the
  // files alone exceed the limit.
  if (out.paths.size() > kMaxListedPaths) {
    out.paths.resize(kMaxListedPaths);
    out.files = std::min(out.files, kMaxListedPaths);
    out.capped = true;
  }
  return out;
}

}  // namespace core
