#pragma once
// The `@` file mentions: the list over the composer, its ranking and the workspace's files.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_list.h"
#include "ui/base/clock.h"
#include "ui/mention/fuzzy.h"

namespace ui {

// The `@` mention list: open while the word at the composer's cursor starts with "@".
struct MentionState {
  bool open = false;
  bool dismissed = false;  // Esc closed it for the word being typed
  std::string fragment;    // what follows the "@"
  std::vector<RankedPath> results;
  int selected = 0;
  std::shared_ptr<const core::FileList> files;
  FuzzyRanker ranker;
  bool listing = false;  // a listing runs on a worker
  TimePoint listedAt{};
  std::string note;  // why the list is short or missing
};

// The workspace's files for `@` mentions, listed on a worker.
// In a git work tree the tracked files come first (`partial`), then the whole list.
struct MentionFilesMsg {
  std::shared_ptr<const core::FileList> files;  // none: nothing new
  std::optional<core::Error> err;
  bool partial = false;  // more of the list follows
};

}  // namespace ui
