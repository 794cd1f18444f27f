#pragma once
// Whole files read with a bound: what korvane-acp reads for the agent and for itself is never
// a FIFO or a device, and never larger than its caller allows.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace acp {

// The regular file open on `fd` (`st`: its fstat) read whole; past `limit` bytes, before or
// while it is read, "<path> is larger than <limitText>".
core::Result<std::string> readOpenFile(int fd, const struct stat& st, std::string_view path,
                                       std::size_t limit, std::string_view limitText);

// `path` opened without blocking, refused unless it is a regular file ("<path> is not a regular
// file"), and read whole as above.
core::Result<std::string> readRegularFile(const std::string& path, std::size_t limit,
                                          std::string_view limitText);

}  // namespace acp
