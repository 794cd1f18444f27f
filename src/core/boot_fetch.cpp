#include "core/boot_fetch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/http_get.h"

namespace core {

namespace {

// Folder and last element of a path, the way a shell's dirname and basename see them.
std::string dirOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  std::string dir = p.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string baseOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Creates a folder and its missing parents with mode 0755.
Status makeFolders(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir " + dir, ENOTDIR));
  }
  std::string parent = dirOf(dir);
  if (parent != dir) {
    if (auto made = makeFolders(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(systemError("mkdir " + dir));
  }
  return {};
}

std::atomic<bool> gInterrupted{false};
std::atomic<int> gSignal{0};

extern "C" void onInterrupt(int sig) {
  gSignal.store(sig);
  gInterrupted.store(true);
}

// Catches the stop signals for the length of a download so the temporary file can be removed;
// on the way out restores the old handlers and re-raises a caught signal.
class InterruptGuard {
 public:
  InterruptGuard() {
    gInterrupted.store(false);
    gSignal.store(0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction act {};
      act.sa_handler = onInterrupt;
      sigemptyset(&act.sa_mask);
      if (::sigaction(sig, &act, nullptr) == 0) saved_.push_back({sig, old});
    }
  }
  ~InterruptGuard() {
    for (auto& [sig, old] : saved_) ::sigaction(sig, &old, nullptr);
    if (int sig = gSignal.load(); sig != 0) ::raise(sig);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

// The temporary file beside the destination; removed unless it was renamed into place.
class TempFile {
 public:
  static Result<TempFile> create(const std::string& dir, const std::string& base) {
    std::string pattern = (dir == "/" ? std::string() : dir) + "/" + base + ".part-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(systemError("create temporary file in " + dir));
    TempFile t;
    t.fd_ = fd;
    t.path_ = buf.data();
    return t;
  }
  TempFile() = default;
  TempFile(TempFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::exchange(o.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status write(std::string_view chunk) {
    while (!chunk.empty()) {
      ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(systemError("write " + path_));
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  Status close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(systemError("close " + path_));
    return {};
  }
  Status renameTo(const std::string& dest) {
    if (::rename(path_.c_str(), dest.c_str()) != 0) {
      return std::unexpected(systemError("rename " + path_ + " to " + dest));
    }
    path_.clear();
    return {};
  }

 private:
  int fd_ = -1;
  std::string path_;
};

std::string endedEarly(int64_t got, int64_t want) {
  return "the download ended early: " + HumanBytes(got) + " of " + HumanBytes(want);
}

}  // namespace

Result<int64_t> fetchArtifact(const std::string& url, const std::string& dest, int64_t expectedSize,
                              const FetchOptions& options) {
  InterruptGuard guard;  // destroyed last: the file is gone before a caught signal acts

  auto get = HttpGet::open(url, options.timeout, &gInterrupted);
  if (!get) return std::unexpected(get.error());
  HttpGet& response = **get;

  if (response.status() != 200) {
    char text[64];
    std::snprintf(text, sizeof text, " returned HTTP %ld", response.status());
    return fail(redactUrl(url) + text);
  }
  int64_t size = response.contentLength() >= 1 ? response.contentLength() : expectedSize;

  std::string dir = dirOf(dest);
  if (auto made = makeFolders(dir); !made) return std::unexpected(made.error());
  auto temp = TempFile::create(dir, baseOf(dest));
  if (!temp) return std::unexpected(temp.error());

  int64_t written = 0;
  ByteSink sink = [&](std::string_view chunk) -> Status {
    // More than announced: stop now instead of filling the disk.
    if (size >= 1 && written + static_cast<int64_t>(chunk.size()) > size) {
      return fail(endedEarly(written + static_cast<int64_t>(chunk.size()), size));
    }
    if (auto st = temp->write(chunk); !st) return st;
    written += static_cast<int64_t>(chunk.size());
    return {};
  };
  ByteSource source = [&](std::span<char> buf) { return response.read(buf); };

  CopyOutcome copied = DownloadWithProgress(options.barOut, sink, source, size, options.clock);
  Status closed = temp->close();
  if (!copied.status) return std::unexpected(copied.status.error());
  if (!closed) return std::unexpected(closed.error());

  if (size >= 1 && copied.bytes != size) return fail(endedEarly(copied.bytes, size));
  if (auto renamed = temp->renameTo(dest); !renamed) return std::unexpected(renamed.error());
  return copied.bytes;
}

}  // namespace core
