/*
 * Reads and writes files below one root folder. resolve() is the gate: read() and write() call it
 * first and then work on the path it returns, not on the one they were given. open() has already
 * resolved root_, so inside() can compare plain strings. A write first loads the old text for the
 * caller, then fills a temporary file and renames it over the target.
 */
#include "acp/workspace_fs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/process.h"

namespace acp {

namespace {

// realpath() fails when a part of the path does not exist, which is why resolve() first looks for
// the part that does.
core::Result<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return core::fail(core::systemError(path));
  return std::string(buf);
}

core::Result<std::string> slurp(const std::string& path) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(core::systemError(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(core::systemError(path));
  // Checked on the open descriptor, so the file tested is the file read. Folders and devices are
  // refused here.
  if (!S_ISREG(st.st_mode)) return core::fail(path + " is not a regular file");
  if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes)
    return core::fail(path + " is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB");
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::systemError(path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The size from fstat() can be out of date or 0, as for files in /proc, so the limit is
    // applied again to the bytes that really arrive.
    if (out.size() > kMaxFileBytes) return core::fail(path + " is too large");
  }
  return out;
}

// write() may take only part of the data, so the rest is offered again. On failure errno is left
// for the caller to report.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

core::Result<WorkspaceFs> WorkspaceFs::open(std::string_view root) {
  auto real = realPath(std::string(root));
  if (!real) return core::fail(core::wrap("workspace", real.error()));
  return WorkspaceFs(*real);
}

bool WorkspaceFs::inside(std::string_view resolved) const {
  if (root_ == "/") return true;
  // The slash after the prefix matters: with root "/w/app", "/w/app/x" is inside but
  // "/w/application" is not.
  return resolved == root_ ||
         (resolved.starts_with(root_) && resolved.size() > root_.size() && resolved[root_.size()] == '/');
}

// For root "/w" and path "new/a.c" with neither part present, the walk collects "a.c" and "new",
// stops at "/w" and returns "/w/new/a.c".
core::Result<std::string> WorkspaceFs::resolve(std::string_view path) const {
  if (path.empty()) return core::fail("an empty path");
  std::string full = path.front() == '/' ? std::string(path) : root_ + "/" + std::string(path);
  const std::string outside = std::string(path) + " is outside the workspace";
  // Walk up to the nearest part that exists; what lies below it must hold no "..".
  std::string existing = full;
  std::vector<std::string> missing;
  for (;;) {
    struct stat st {};
    // lstat() also finds a symbolic link whose target is missing. The walk stops there and
    // realPath() fails, instead of the link's name passing as a missing folder.
    if (::lstat(existing.c_str(), &st) == 0) break;
    if (errno != ENOENT) return core::fail(core::systemError(std::string(path)));
    const auto slash = existing.rfind('/');
    if (slash == std::string::npos || existing == "/") return core::fail(outside);
    std::string name = existing.substr(slash + 1);
    // The ".." here lies below something that does not exist, so the system cannot tell where it
    // leads, and joining it on as text would get past inside().
    if (name == "..") return core::fail(outside);
    // Empty names come from doubled or trailing slashes.
    if (!name.empty() && name != ".") missing.push_back(std::move(name));
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
  }
  auto real = realPath(existing);
  if (!real) return core::fail(real.error());
  std::string resolved = *real;
  // The names were collected from the deepest up, so they go back on in reverse.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved += (resolved == "/" ? "" : "/") + *it;
  if (!inside(resolved)) return core::fail(outside);
  return resolved;
}

std::string WorkspaceFs::relative(std::string_view resolved) const {
  if (resolved == root_) return ".";
  if (inside(resolved) && root_ != "/") return std::string(resolved.substr(root_.size() + 1));
  return std::string(resolved);
}

core::Result<std::string> WorkspaceFs::read(std::string_view path, std::optional<std::int64_t> line,
                                            std::optional<std::int64_t> limit) const {
  auto resolved = resolve(path);
  if (!resolved) return core::fail(resolved.error());
  auto text = slurp(*resolved);
  if (!text) return text;
  if (!line && !limit) return text;
  // A missing, zero or negative line counts as 1.
  const std::int64_t first = line && *line > 1 ? *line : 1;
  std::size_t start = 0;
  for (std::int64_t n = 1; n < first && start < text->size(); ++n) {
    const auto nl = text->find('\n', start);
    start = nl == std::string::npos ? text->size() : nl + 1;
  }
  std::size_t end = text->size();
  if (limit) {
    end = start;
    for (std::int64_t n = 0; n < *limit && end < text->size(); ++n) {
      const auto nl = text->find('\n', end);
      end = nl == std::string::npos ? text->size() : nl + 1;
    }
  }
  return text->substr(start, end - start);
}

core::Result<WorkspaceFs::Written> WorkspaceFs::write(std::string_view path, std::string_view content) const {
  auto resolved = resolve(path);
  if (!resolved) return core::fail(resolved.error());
  Written w;
  w.path = *resolved;
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(w.path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return core::fail(std::string(path) + " is not a regular file");
    // The old text goes back in Written, so an existing file that slurp() refuses, such as one
    // over the size limit, is not replaced either.
    auto old = slurp(w.path);
    if (!old) return core::fail(old.error());
    w.oldText = std::move(*old);
    mode = st.st_mode & 07777;
  } else {
    w.created = true;
    // The mask can only be read by setting it, so the next call puts it back. A mask of 022 gives
    // mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // Missing folders inside the workspace are made, as an editor saving a new file would.
  const std::string dir = w.path.substr(0, w.path.rfind('/'));
  // Makes one folder per step from just below the root: for root "/w" and dir "/w/new/sub", first
  // "/w/new", then "/w/new/sub". Folders already there are passed over through EEXIST.
  for (std::size_t pos = root_.size() + 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      const std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return core::fail(core::systemError(part));
    }
  }
  // rename() works only within one file system, so the temporary file is made in the target's own
  // folder.
  std::string tmp = dir + "/.korvane-acp-XXXXXX";
  core::UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return core::fail(core::systemError(dir));
  // mkostemp() creates the file with mode 0600, so the wanted mode is set here. Data and mode are
  // in place before the rename gives the file its final name.
  const bool ok = writeAll(fd.get(), content) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
  // Saved now because closing the descriptor may change errno.
  const int err = errno;
  fd.reset();
  if (!ok || ::rename(tmp.c_str(), w.path.c_str()) != 0) {
    const int why = ok ? errno : err;
    ::unlink(tmp.c_str());
    return core::fail(core::systemError(std::string(path), why));
  }
  return w;
}

}  // namespace acp
