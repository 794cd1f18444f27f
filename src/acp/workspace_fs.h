#pragma once
// The agent's file reads and writes, confined to the workspace: every path is followed beneath
// the workspace's folder held open (acp/beneath.h), links and ".." included, so nothing outside
// can be read or replaced, even while links on the way are being swapped.
// Only regular files are read, opened without blocking, so a FIFO or a device cannot stall.
// A write needs what the user's own would (the file writable by them) and is atomic: a
// temporary file in the same opened folder, the old mode and owner kept, then a rename.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "acp/beneath.h"
#include "core/error.h"

namespace acp {

// Files larger than this are refused rather than held in memory whole.
inline constexpr std::size_t kMaxFileBytes = 32 * 1024 * 1024;

class WorkspaceFs {
 public:
  // `root` must exist; it is resolved and opened once.
  static core::Result<WorkspaceFs> open(std::string_view root, Resolver resolver = Resolver::Kernel);

  const std::string& root() const { return beneath_.rootPath(); }

  // Where `path` (absolute, or relative to the root) really leads, when that is inside the
  // root. A path that does not exist yet is resolved through its nearest existing folder.
  // Error: "<path> is outside the workspace".
  core::Result<std::string> resolve(std::string_view path) const;

  // `path` relative to the root, for display ("src/a.c"); the path itself when outside.
  std::string relative(std::string_view resolved) const;

  // The file's text; from 1-based `line` on, at most `limit` lines.
  // Errors: "<path> is not a regular file", "<path> is outside the workspace".
  core::Result<std::string> read(std::string_view path, std::optional<std::int64_t> line,
                                 std::optional<std::int64_t> limit) const;

  struct Written {
    std::string path;     // resolved
    std::string oldText;  // empty for a new file
    bool created = false;
  };
  // Errors also: "<path> is not writable" (EACCES), and "<path> belongs to another user or
  // group" (EPERM) when its replacement could not keep its owner.
  core::Result<Written> write(std::string_view path, std::string_view content) const;

 private:
  explicit WorkspaceFs(Beneath beneath) : beneath_(std::move(beneath)) {}
  bool inside(std::string_view resolved) const;
  std::string absolute(const std::string& rel) const;
  Beneath beneath_;
};

}  // namespace acp
