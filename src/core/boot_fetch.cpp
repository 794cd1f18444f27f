#include "core/boot_fetch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/http_get.h"
#include "core/sha256.h"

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

// The folders a download created for its destination; removed again, deepest first, unless
// the download succeeded. Only empty folders go: rmdir never takes anything else with it.
class CreatedFolders {
 public:
  CreatedFolders() = default;
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  ~CreatedFolders() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
  }

  // Creates a folder and its missing parents with mode 0755, remembering each one it made.
  Status make(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return std::unexpected(systemError("mkdir " + dir, ENOTDIR));
    }
    std::string parent = dirOf(dir);
    if (parent != dir) {
      if (auto made = make(parent); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0755) == 0) {
      made_.push_back(dir);
    } else if (errno != EEXIST) {
      return std::unexpected(systemError("mkdir " + dir));
    }
    return {};
  }

  void keep() { made_.clear(); }

 private:
  std::vector<std::string> made_;
};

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
// Created with mode 0666 so the umask (and a default ACL) give it the mode of any new file.
class TempFile {
 public:
  static Result<TempFile> create(const std::string& dir, const std::string& base) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const std::string prefix = (dir == "/" ? std::string() : dir) + "/" + base + ".part-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = prefix;
      for (int i = 0; i < 6; ++i) path += kLetters[pick(random)];
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return std::unexpected(systemError("create temporary file in " + dir));
      TempFile t;
      t.fd_ = fd;
      t.path_ = std::move(path);
      return t;
    }
    return std::unexpected(systemError("create temporary file in " + dir, EEXIST));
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
  // Synced before it is closed: once it is renamed into place and reported installed, a crash
  // must not leave an empty or partial file under the destination's name.
  Status close() {
    int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(systemError("sync " + path_, err));
    }
    if (::close(fd) != 0) return std::unexpected(systemError("close " + path_));
    return {};
  }
  Status renameTo(const std::string& dest) {
    if (::rename(path_.c_str(), dest.c_str()) != 0) {
      return std::unexpected(systemError("rename " + path_ + " to " + dest));
    }
    path_.clear();
    // The rename itself is made durable with its folder.
    if (int dir = ::open(dirOf(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

Result<int64_t> fetchArtifact(const std::string& url, const std::string& dest, int64_t expectedSize,
                              const FetchOptions& options) {
  InterruptGuard guard;  // destroyed last: the file is gone before a caught signal acts

  std::optional<Sha256> digest;
  if (!options.sha256.empty()) {
    auto made = Sha256::create();
    if (!made) return std::unexpected(made.error());
    digest.emplace(std::move(*made));
  }

  auto get = HttpGet::open(url, options.timeout, &gInterrupted, options.headTimeout);
  if (!get) return std::unexpected(get.error());
  HttpGet& response = **get;

  if (response.status() != 200) {
    char text[64];
    std::snprintf(text, sizeof text, " returned HTTP %ld", response.status());
    return fail(redactUrl(url) + text);
  }
  // The configured size is what the launcher vouches for; the server's length only stands in.
  const int64_t announced = response.contentLength();
  const int64_t size = expectedSize >= 1 ? expectedSize : announced >= 1 ? announced : 0;
  if (size >= 1 && announced > size) {
    return fail("the download is larger than the expected " + humanBytes(size) + ": the server announced " +
                humanBytes(announced));
  }

  std::string dir = dirOf(dest);
  CreatedFolders folders;  // declared before the file, so the file goes first
  if (auto made = folders.make(dir); !made) return std::unexpected(made.error());
  auto temp = TempFile::create(dir, baseOf(dest));
  if (!temp) return std::unexpected(temp.error());

  ByteSink sink = [&](std::string_view chunk) -> Status {
    if (digest) {
      if (auto st = digest->update(chunk); !st) return st;
    }
    return temp->write(chunk);
  };
  ByteSource source = [&](std::span<char> buf) { return response.read(buf); };
  // Closing and checking the digest come before the bar is finished, so a failure there never
  // follows a full bar.
  CopyFinish finish = [&](int64_t) -> Status {
    if (auto closed = temp->close(); !closed) return closed;
    if (!digest) return {};
    auto got = digest->hexDigest();
    if (!got) return std::unexpected(got.error());
    std::string want = options.sha256;
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (*got != want) {
      return fail("the download does not have the expected SHA-256 digest " + want + " (it has " + *got +
                  "); nothing was installed");
    }
    return {};
  };

  CopyOutcome copied = downloadWithProgress(options.barOut, sink, source, size, options.clock, finish);
  if (!copied.status) return std::unexpected(copied.status.error());
  if (auto renamed = temp->renameTo(dest); !renamed) return std::unexpected(renamed.error());
  folders.keep();
  return copied.bytes;
}

}  // namespace core
