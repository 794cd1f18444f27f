#include "acp/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

namespace acp {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Set once a kernel answers that it has no openat2.
std::atomic<bool> kernelLacksOpenat2{false};

core::Error sysError(int e) { return core::Error{std::strerror(e), e}; }
std::unexpected<core::Error> sysFail(int e) { return std::unexpected(sysError(e)); }
std::unexpected<core::Error> outside() { return std::unexpected(core::Error{"outside", kOutsideErrno}); }

// The names of a path, without empty ones and ".".
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") out.emplace_back(part);
    pos = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (out.empty() ? "" : "/") + parts[i];
  return out;
}

std::string joinRel(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  return dir + "/" + name;
}

core::UniqueFd dupFd(int fd) { return core::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// A link's target; `name` "" reads the link `dir` itself (an O_PATH descriptor of it).
core::Result<std::string> readLink(int dir, const std::string& name) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
  if (n < 0) return sysFail(errno);
  if (static_cast<std::size_t>(n) >= sizeof buf) return sysFail(ENAMETOOLONG);
  return std::string(buf, static_cast<std::size_t>(n));
}

// Under `root` lexically: the rest, without its leading "/".
std::optional<std::string> lexicallyUnder(const std::string& root, std::string_view path) {
  if (root == "/") return std::string(path.substr(1));
  if (path == root) return std::string();
  if (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/')
    return std::string(path.substr(root.size() + 1));
  return std::nullopt;
}

void unmakeAll(std::vector<std::pair<core::UniqueFd, std::string>>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    ::unlinkat(it->first.get(), it->second.c_str(), AT_REMOVEDIR);
  made.clear();
}

}  // namespace

std::string Place::rel() const { return joinRel(folder.rel, name); }

void Place::unmake() { unmakeAll(made); }

core::Result<std::string> Beneath::fromRoot(std::string_view path) const {
  if (path.empty()) return core::fail("an empty path");
  if (path.front() != '/') return std::string(path);
  if (auto rel = lexicallyUnder(rootPath_, path)) return *rel;
  return outside();
}

core::Result<std::string> Beneath::targetFromRoot(const std::string& from, const std::string& target) const {
  if (target.empty()) return sysFail(ENOENT);
  if (target.front() != '/') return joinRel(from, target);
  if (auto rel = lexicallyUnder(rootPath_, target)) return *rel;
  return outside();
}

core::Result<Folder> Beneath::folder(std::string_view rel) const {
  if (how_ == Resolver::Kernel && !kernelLacksOpenat2.load(std::memory_order_relaxed)) {
    auto f = byKernel(rel);
    if (f) return f;
    // Refused links (an absolute target, or one leading out) and renames racing the lookup go
    // to the walk, which resolves what lies beneath and refuses the rest.
    if (f.error().is(ENOSYS))
      kernelLacksOpenat2 = true;
    else if (!f.error().is(EXDEV) && !f.error().is(EAGAIN))
      return f;
  }
  return byWalk(rel);
}

core::Result<Folder> Beneath::byKernel(std::string_view rel) const {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  core::UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, root_.get(), path.c_str(), &how, sizeof how)));
  if (!fd) return sysFail(errno);
  // Where it really is, for what is shown; the descriptor is what is used.
  Folder f{std::move(fd), {}};
  char buf[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(f.fd.get());
  const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
  std::optional<std::string> real;
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf)
    real = lexicallyUnder(rootPath_, std::string_view(buf, static_cast<std::size_t>(n)));
  f.rel = real ? *real : join(components(path), 0, components(path).size());
  return f;
}

core::Result<Folder> Beneath::byWalk(std::string_view rel) const {
  std::vector<std::pair<core::UniqueFd, std::string>> stack;  // the folders below the root
  auto todo = components(rel);
  std::reverse(todo.begin(), todo.end());
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == "..") {
      if (stack.empty()) return outside();
      stack.pop_back();
      continue;
    }
    const int at = stack.empty() ? root_.get() : stack.back().first.get();
    // One name, no link followed: the step cannot leave the folder it starts from.
    core::UniqueFd fd(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return sysFail(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sysFail(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return sysFail(ELOOP);
      auto target = readLink(fd.get(), "");
      if (!target) return std::unexpected(target.error());
      if (target->empty()) return sysFail(ENOENT);
      if (target->front() == '/') {
        auto under = lexicallyUnder(rootPath_, *target);
        if (!under) return outside();
        stack.clear();
        *target = *under;
      }
      auto more = components(*target);
      todo.insert(todo.end(), more.rbegin(), more.rend());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return sysFail(ENOTDIR);
    stack.emplace_back(std::move(fd), std::move(name));
  }
  Folder f{dupFd(stack.empty() ? root_.get() : stack.back().first.get()), {}};
  if (!f.fd) return sysFail(errno);
  for (const auto& s : stack) f.rel = joinRel(f.rel, s.second);
  return f;
}

core::Result<std::pair<Folder, std::vector<std::string>>> Beneath::nearest(std::string_view rel) const {
  const auto parts = components(rel);
  for (std::size_t k = parts.size();; --k) {
    auto f = folder(join(parts, 0, k));
    if (f) {
      std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(k), parts.end());
      // What does not exist yet holds no "..": it could only lead up past what does.
      if (std::find(rest.begin(), rest.end(), "..") != rest.end()) return outside();
      return std::pair{std::move(*f), std::move(rest)};
    }
    if (!f.error().is(ENOENT) || k == 0) return std::unexpected(f.error());
  }
}

core::Result<Place> Beneath::locate(std::string_view relIn, bool makeFolders) const {
  std::string rel(relIn);
  std::vector<std::pair<core::UniqueFd, std::string>> made;
  auto failWith = [&made](core::Error e) {
    unmakeAll(made);
    return std::unexpected(std::move(e));
  };
  for (int links = 0;; ++links) {
    if (links > kMaxLinks) return failWith(sysError(ELOOP));
    auto parts = components(rel);
    Place p;
    if (parts.empty() || parts.back() == "..") {
      auto f = folder(rel);
      if (!f) return failWith(f.error());
      p.folder = std::move(*f);
      p.exists = ::fstat(p.folder.fd.get(), &p.st) == 0;
      p.made = std::move(made);
      return p;
    }
    p.name = std::move(parts.back());
    parts.pop_back();
    const std::string parent = join(parts, 0, parts.size());
    auto f = folder(parent);
    if (!f && f.error().is(ENOENT) && makeFolders && links == 0) f = makeFolder(parent, made);
    if (!f) return failWith(f.error());
    p.folder = std::move(*f);
    if (::fstatat(p.folder.fd.get(), p.name.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return failWith(sysError(errno));
      p.made = std::move(made);
      return p;
    }
    if (!S_ISLNK(p.st.st_mode)) {
      p.exists = true;
      p.made = std::move(made);
      return p;
    }
    auto target = readLink(p.folder.fd.get(), p.name);
    if (!target) return failWith(target.error());
    auto next = targetFromRoot(parent, *target);
    if (!next) return failWith(next.error());
    rel = std::move(*next);
  }
}

core::Result<Folder> Beneath::makeFolder(std::string_view rel,
                                         std::vector<std::pair<core::UniqueFd, std::string>>& made) const {
  auto near = nearest(rel);
  if (!near) return std::unexpected(near.error());
  Folder at = std::move(near->first);
  for (const auto& name : near->second) {
    if (::mkdirat(at.fd.get(), name.c_str(), 0777) == 0)
      made.emplace_back(dupFd(at.fd.get()), name);
    else if (errno != EEXIST)
      return sysFail(errno);
    // Opened without following: a link put in its place is refused, not followed.
    core::UniqueFd next(::openat(at.fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return sysFail(errno);
    at = Folder{std::move(next), joinRel(at.rel, name)};
  }
  return at;
}

}  // namespace acp
