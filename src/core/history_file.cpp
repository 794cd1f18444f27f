/*
 * Stores prompts as JSON lines and reads them back, with flock coordinating processes that share
 * the file. Appending makes the folder, takes a shared lock, writes one line and drops the lock
 * before any compaction. Loading and compaction both go through the tail reader and the parser, so
 * they agree on which lines count as prompts. Compaction holds an exclusive lock while it writes a
 * replacement and renames it over the path. Since that gives the path a new inode, both lockers
 * check that the file they locked is still the one the path names.
 */
#include "core/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/lock.h"
#include "core/process.h"

namespace core {

namespace {

// Creates `dir` and its missing parents; the last one is made (or tightened to) 0700 since
// prompts can hold anything the user typed.
Status makePrivateDir(const std::string& dir) {
  // Runs up to dir.size() so the last component, which has no slash after it, is made too: "/a/b"
  // gives "/a", then "/a/b". Starting at 1 skips the empty name before a leading slash.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fail(systemError("create " + part));
  }
  // EEXIST also comes back when a plain file has the name, so the type is checked here before the
  // mode is touched.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(systemError("stat " + dir));
  if (!S_ISDIR(st.st_mode)) return fail(dir + " is not a folder");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(systemError("chmod " + dir));
  return {};
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write"));
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> readTail(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(systemError("stat"));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto size = static_cast<std::size_t>(st.st_size);
  // With the 16 MiB limit, a 20 MiB file is read from offset 4 MiB and a 10 MiB one from 0.
  const std::size_t from = size > kHistoryMaxReadBytes ? size - kHistoryMaxReadBytes : 0;
  std::string out(size - from, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("read"));
    }
    // The file can end sooner than fstat said; the resize below then drops the unfilled zero
    // bytes.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  // A read that starts inside the file starts inside a line: that line is not whole.
  if (from > 0) {
    const std::size_t nl = out.find('\n');
    out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
  }
  return out;
}

std::optional<std::string> decodeLine(std::string_view line) {
  // The false argument turns exceptions off: malformed JSON comes back as a discarded value, so
  // one bad line cannot end the whole read.
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("text");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

HistoryContents parse(std::string_view bytes) {
  HistoryContents c;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    ++c.lines;
    auto text = decodeLine(line);
    if (!text) {
      ++c.skipped;
      continue;
    }
    if (!c.prompts.empty() && c.prompts.back() == *text) continue;
    c.prompts.push_back(std::move(*text));
  }
  if (c.prompts.size() > kHistoryKeep)
    c.prompts.erase(c.prompts.begin(), c.prompts.end() - static_cast<std::ptrdiff_t>(kHistoryKeep));
  return c;
}

// The file at `path`, opened for appending and locked shared; retried when a compaction
// replaced the file between the open and the lock.
Result<UniqueFd> openForAppend(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(systemError("open " + path));
    while (::flock(fd.get(), LOCK_SH) != 0)
      if (errno != EINTR) return fail(systemError("lock " + path));
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) != 0) return fail(systemError("stat " + path));
    // Device and inode together identify the file. On a mismatch the lock is on a file that has
    // lost its name, and a line added there would vanish with it.
    if (::stat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
      return fd;
  }
  return fail(path + " keeps being replaced");
}

}  // namespace

std::string historyDir(std::string_view xdgStateHome, std::string_view home) {
  std::string base;
  // A relative value is passed over in favour of the home folder, so the history never depends on
  // the current directory.
  if (xdgStateHome.starts_with('/'))
    base = xdgStateHome;
  else if (!home.empty())
    base = std::string(home) + "/.local/state";
  else
    return {};
  return cleanPath(base + "/korvane/history");
}

std::string historyFilePath(std::string_view dir, std::string_view workspace) {
  return std::string(dir) + "/" + workspaceLockName(workspace) + ".jsonl";
}

std::string encodeHistoryLine(std::string_view text) {
  nlohmann::json j = nlohmann::json::object();
  j["text"] = std::string(text);
  // A prompt is whole UTF-8 in practice; a stray byte must not lose the line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<HistoryContents> readHistory(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return HistoryContents{};
    return fail(systemError("open " + path));
  }
  auto bytes = readTail(fd.get());
  if (!bytes) return fail(wrap(path, bytes.error()));
  return parse(*bytes);
}

Result<HistoryContents> HistoryFile::load() {
  auto c = readHistory(path_);
  if (!c) return c;
  lines_ = c->lines;
  // The contents are already in hand, so a failed compaction does not fail the load.
  if (lines_ > kHistoryCompactAt) (void)compact();
  return c;
}

Status HistoryFile::append(std::string_view text) {
  // A bare file name, or one directly under "/", has no folder to create or tighten.
  const std::size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0)
    if (auto st = makePrivateDir(path_.substr(0, slash)); !st)
      return fail(wrap("prompt history", st.error()));
  auto fd = openForAppend(path_);
  if (!fd) return fail(wrap("prompt history", fd.error()));
  // One write per line: O_APPEND keeps it whole beside another surface's.
  if (auto st = writeAll(fd->get(), encodeHistoryLine(text)); !st)
    return fail(wrap("prompt history " + path_, st.error()));
  // The shared lock must go first: compact() locks through a descriptor of its own, and its
  // exclusive request would wait for this one forever.
  fd->reset();
  // After a load that found 400 lines, the next append makes 401 and compacts.
  if (++lines_ > kHistoryCompactAt) return compact();
  return {};
}

Status HistoryFile::compact() {
  UniqueFd fd;
  // Another surface may have replaced the file between the open and the lock: the one locked
  // must be the one the path names, or its newer lines would be lost.
  for (int attempt = 0;; ++attempt) {
    fd = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return fail(systemError("open " + path_));
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return fail(systemError("lock " + path_));
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) == 0 && ::stat(path_.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev)
      break;
    if (attempt == 4) return fail(path_ + " keeps being replaced");
  }
  // Read only once the exclusive lock is held, and `fd` keeps it past the rename, so no append can
  // fall between this read and the replacement.
  auto bytes = readTail(fd.get());
  if (!bytes) return fail(wrap(path_, bytes.error()));
  const HistoryContents c = parse(*bytes);
  std::string out;
  for (const auto& p : c.prompts) out += encodeHistoryLine(p);

  // Sits in the same folder as the target, since rename cannot cross file systems.
  std::string tmp = path_ + ".XXXXXX";
  UniqueFd tfd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!tfd) return fail(systemError("create " + tmp));
  auto cleanup = [&](Error e) {
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  if (::fchmod(tfd.get(), 0600) != 0) return cleanup(systemError("chmod " + tmp));
  if (auto st = writeAll(tfd.get(), out); !st) return cleanup(wrap(tmp, st.error()));
  // The data reaches the disk before the rename, so a crash should not leave the path naming a
  // half-written file.
  if (::fsync(tfd.get()) != 0) return cleanup(systemError("fsync " + tmp));
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return cleanup(systemError("rename to " + path_));
  lines_ = c.prompts.size();
  return {};
}

}  // namespace core
