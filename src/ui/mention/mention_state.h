#pragma once
// The `@` file mentions: the list over the composer, its ranking and the workspace's files.
#include <memory>
#include <string>
#include <vector>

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

}  // namespace ui
