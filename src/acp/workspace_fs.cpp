#include "acp/workspace_fs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "acp/bounded_read.h"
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

// A resolver's error told about the agent's `path`.
core::Error about(std::string_view path, const core::Error& e) {
  if (e.is(kOutsideErrno)) return core::Error{std::string(path) + " is outside the workspace", 0};
  if (e.code == 0) return e;
  return core::Error{std::string(path) + ": " + e.text, e.code};
}

core::Error notRegular(std::string_view path) {
  return core::Error{std::string(path) + " is not a regular file", 0};
}

// The regular file at `p`, opened for reading. Nothing else is opened (a FIFO or device is
// refused by its type first), and never blocking: should one be swapped in meanwhile, the
// open still returns at once and the check on the descriptor refuses it.
core::Result<core::UniqueFd> openRegular(const Place& p, std::string_view path, struct stat& st) {
  if (!p.exists) return core::fail(core::systemError(path, ENOENT));
  if (!S_ISREG(p.st.st_mode)) return core::fail(notRegular(path));
  core::UniqueFd fd(
      ::openat(p.folder.fd.get(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return core::fail(core::systemError(path));
  if (::fstat(fd.get(), &st) != 0) return core::fail(core::systemError(path));
  if (!S_ISREG(st.st_mode)) return core::fail(notRegular(path));
  return fd;
}

core::Result<std::string> slurp(int fd, const struct stat& st, std::string_view path) {
  return readOpenFile(fd, st, path, kMaxFileBytes, std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB");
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

struct Temp {
  core::UniqueFd fd;
  std::string name;
};

// A new file of a name of its own in `dir`.
core::Result<Temp> makeTemp(int dir, mode_t mode) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
      return core::fail(core::systemError("random name"));
    Temp t;
    t.name = ".korvane-acp-";
    for (unsigned char b : bytes) t.name += kChars[b % (sizeof kChars - 1)];
    t.fd = core::UniqueFd(
        ::openat(dir, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (t.fd) return t;
    if (errno != EEXIST) return core::fail(core::systemError("temporary file"));
  }
  return core::fail(core::systemError("temporary file", EEXIST));
}

}  // namespace

core::Result<WorkspaceFs> WorkspaceFs::open(std::string_view root, Resolver resolver) {
  auto real = realPath(std::string(root));
  if (!real) return core::fail(core::wrap("workspace", real.error()));
  core::UniqueFd fd(::open(real->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return core::fail(core::wrap("workspace", core::systemError(*real)));
  return WorkspaceFs(Beneath(std::move(fd), std::move(*real), resolver));
}

bool WorkspaceFs::inside(std::string_view resolved) const {
  const std::string& root = this->root();
  if (root == "/") return true;
  return resolved == root ||
         (resolved.starts_with(root) && resolved.size() > root.size() && resolved[root.size()] == '/');
}

std::string WorkspaceFs::absolute(const std::string& rel) const {
  if (rel.empty()) return root();
  return root() == "/" ? "/" + rel : root() + "/" + rel;
}

core::Result<std::string> WorkspaceFs::resolve(std::string_view path) const {
  auto rel = beneath_.fromRoot(path);
  if (!rel) return core::fail(about(path, rel.error()));
  auto place = beneath_.locate(*rel, false);
  if (place) return absolute(place->rel());
  if (!place.error().is(ENOENT)) return core::fail(about(path, place.error()));
  // Not there yet: where it would be made, below the nearest folder that is.
  auto near = beneath_.nearest(*rel);
  if (!near) return core::fail(about(path, near.error()));
  std::string out = near->first.rel;
  for (const auto& name : near->second) out += (out.empty() ? "" : "/") + name;
  return absolute(out);
}

std::string WorkspaceFs::relative(std::string_view resolved) const {
  if (resolved == root()) return ".";
  if (inside(resolved) && root() != "/") return std::string(resolved.substr(root().size() + 1));
  return std::string(resolved);
}

core::Result<std::string> WorkspaceFs::read(std::string_view path, std::optional<std::int64_t> line,
                                            std::optional<std::int64_t> limit) const {
  auto rel = beneath_.fromRoot(path);
  if (!rel) return core::fail(about(path, rel.error()));
  auto place = beneath_.locate(*rel, false);
  if (!place) return core::fail(about(path, place.error()));
  struct stat st {};
  auto fd = openRegular(*place, path, st);
  if (!fd) return core::fail(fd.error());
  auto text = slurp(fd->get(), st, path);
  if (!text) return text;
  if (!line && !limit) return text;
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
  auto rel = beneath_.fromRoot(path);
  if (!rel) return core::fail(about(path, rel.error()));
  // Missing folders inside the workspace are made, as an editor saving a new file would.
  auto place = beneath_.locate(*rel, true);
  if (!place) return core::fail(about(path, place.error()));
  const int dir = place->folder.fd.get();
  const char* name = place->name.c_str();
  std::string tmpName;
  // Whatever fails leaves nothing behind: neither the temporary file nor the folders made.
  auto failWith = [&](core::Error e) {
    if (!tmpName.empty()) ::unlinkat(dir, tmpName.c_str(), 0);
    place->unmake();
    return std::unexpected(std::move(e));
  };
  Written w;
  w.path = absolute(place->rel());
  w.created = !place->exists;
  struct stat old {};
  if (place->exists) {
    auto fd = openRegular(*place, path, old);
    if (!fd) return failWith(fd.error());
    auto text = slurp(fd->get(), old, path);
    if (!text) return failWith(text.error());
    w.oldText = std::move(*text);
    // Replacing the name needs only the folder writable; the file must be too, as for the
    // user's own write.
    if (::faccessat(dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == EACCES || errno == EPERM || errno == EROFS)
        return failWith(core::Error{std::string(path) + " is not writable", EACCES});
      return failWith(core::systemError(path));
    }
  }
  // A new file gets the usual mode (umask and default ACLs applied by the kernel); a replaced
  // one the mode it had.
  auto tmp = makeTemp(dir, place->exists ? 0600 : 0666);
  if (!tmp) return failWith(about(path, tmp.error()));
  tmpName = tmp->name;
  const int fd = tmp->fd.get();
  if (place->exists) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return failWith(core::systemError(path));
    // The replacement keeps the owner and group, or there is none: a file of another user's
    // must not become ours (nor fall to another group) by being written.
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
      return failWith(core::Error{
          std::string(path) + " belongs to another user or group; replacing it would change its owner",
          EPERM});
    if (::fchmod(fd, old.st_mode & 07777) != 0) return failWith(core::systemError(path));
  }
  if (!writeAll(fd, content) || ::fsync(fd) != 0) return failWith(core::systemError(path));
  tmp->fd.reset();
  if (::renameat(dir, tmpName.c_str(), dir, name) != 0) return failWith(core::systemError(path));
  return w;
}

}  // namespace acp
