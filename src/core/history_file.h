#pragma once
// The prompt history kept between runs: one file per workspace, one JSON object per line
// ({"text": "..."}), newest last. Every prompt is appended in one O_APPEND write, so surfaces
// sharing a workspace interleave whole lines and lose none. Lines that cannot be read are
// skipped, never fatal. The file grows until it holds well over kHistoryKeep lines, then it is
// rewritten (under an exclusive flock, through a temporary file and a rename) to the newest
// kHistoryKeep; appends hold a shared flock, so none lands in a file being replaced.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

inline constexpr std::size_t kHistoryKeep = 200;
// Lines the file may hold before it is compacted.
inline constexpr std::size_t kHistoryCompactAt = 2 * kHistoryKeep;
// A history file larger than this is read from its last bytes only.
inline constexpr std::size_t kHistoryMaxReadBytes = 16u << 20;

// The history file of a workspace inside `dir` (the history folder):
// "<dir>/<workspaceLockName(workspace)>.jsonl".
std::string historyFilePath(std::string_view dir, std::string_view workspace);

// The history folder: $XDG_STATE_HOME (when absolute) or <home>/.local/state, then
// "korvane/history". Empty when neither is known.
std::string historyDir(std::string_view xdgStateHome, std::string_view home);

// One history line for a prompt, "\n" included.
std::string encodeHistoryLine(std::string_view text);

struct HistoryContents {
  std::vector<std::string> prompts;  // oldest first, at most kHistoryKeep, no two equal in a row
  std::size_t lines = 0;             // lines the file holds
  std::size_t skipped = 0;           // lines that were not a prompt
};

// The prompts a history file holds. A missing file is an empty history.
Result<HistoryContents> readHistory(const std::string& path);

// A workspace's history file as this surface uses it: appends, and compacts now and then.
class HistoryFile {
 public:
  explicit HistoryFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Reads the file; when it already holds more than kHistoryCompactAt lines, compacts it.
  Result<HistoryContents> load();
  // Appends one prompt (creating the folder 0700 and the file 0600 as needed).
  Status append(std::string_view text);
  // Rewrites the file with its newest kHistoryKeep prompts.
  Status compact();

 private:
  std::string path_;
  std::size_t lines_ = 0;  // lines known to be in the file
};

}  // namespace core
