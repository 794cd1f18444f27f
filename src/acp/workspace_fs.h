#pragma once
// The agent's file reads and writes, confined to the workspace: a path counts by where it
// really leads (symbolic links and ".." resolved), so nothing outside can be read or replaced.
// A write is atomic: a temporary file beside the target, the old mode kept, then a rename.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace acp {

// Files larger than this are refused rather than held in memory whole.
inline constexpr std::size_t kMaxFileBytes = 32 * 1024 * 1024;

class WorkspaceFs {
 public:
  // `root` must exist; it is resolved once.
  static core::Result<WorkspaceFs> open(std::string_view root);

  const std::string& root() const { return root_; }

  // Where `path` (absolute, or relative to the root) really leads, when that is inside the
  // root. A path that does not exist yet is resolved through its nearest existing folder.
  // Error: "<path> is outside the workspace".
  core::Result<std::string> resolve(std::string_view path) const;

  // `path` relative to the root, for display ("src/a.c"); the path itself when outside.
  std::string relative(std::string_view resolved) const;

  // The file's text; from 1-based `line` on, at most `limit` lines.
  core::Result<std::string> read(std::string_view path, std::optional<std::int64_t> line,
                                 std::optional<std::int64_t> limit) const;

  struct Written {
    std::string path;     // resolved
    std::string oldText;  // empty for a new file
    bool created = false;
  };
  core::Result<Written> write(std::string_view path, std::string_view content) const;

 private:
  explicit WorkspaceFs(std::string root) : root_(std::move(root)) {}
  bool inside(std::string_view resolved) const;
  std::string root_;
};

}  // namespace acp
