#include "acp/bounded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/process.h"

namespace acp {

core::Result<std::string> readOpenFile(int fd, const struct stat& st, std::string_view path,
                                       std::size_t limit, std::string_view limitText) {
  const std::string tooLarge = std::string(path) + " is larger than " + std::string(limitText);
  if (static_cast<std::size_t>(st.st_size) > limit) return core::fail(tooLarge);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::systemError(path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return core::fail(tooLarge);  // it grew while read
  }
  return out;
}

core::Result<std::string> readRegularFile(const std::string& path, std::size_t limit,
                                          std::string_view limitText) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return core::fail(core::systemError(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(core::systemError(path));
  if (!S_ISREG(st.st_mode)) return core::fail(path + " is not a regular file");
  return readOpenFile(fd.get(), st, path, limit, limitText);
}

}  // namespace acp
