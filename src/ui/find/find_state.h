#pragma once
// The rows above the composer: the `@` file list, and the one-row prompts: the transcript's find prompt and
// the reverse search of the prompt history. At most one is open.
#include <memory>
#include <string>
#include <vector>

#include "core/file_list.h"
#include "ui/base/clock.h"
#include "ui/find/find.h"
#include "ui/mention/fuzzy.h"

namespace ui {

struct FindState {
  bool open = false;
  std::string query;
  TranscriptFind engine;
  int current = -1;                 // index into the engine's matches, -1 for none
  std::uint64_t indexedRender = 0;  // the transcript render the engine holds
  // The engine's index is built on a worker: `stale` asks for one, `indexing` says one runs.
  // Until it arrives the renders since its copy are followed: the copy's first `pendingDrop`
  // lines left the stream, and its lines from there up to `pendingKeep` are still the stream's
  // first ones.
  bool stale = false;
  bool indexing = false;
  std::uint64_t generation = 0;  // of the newest request; older answers are dropped
  std::uint64_t seenRender = 0;
  std::size_t pendingDrop = 0;
  std::size_t pendingKeep = 0;
  // Where the stream was when the prompt opened, to go back there on Esc.
  int savedOffset = 0;
  bool savedAtBottom = true;
};

}  // namespace ui

namespace ui {

// The `@` mention list: open while the word at the composer's cursor starts with "@".
struct MentionState {
  bool open = false;
  bool dismissed = false;  // Esc closed it for the word being typed
  std::string fragment;    // what follows the "@"
  std::vector<core::RankedPath> results;
  int selected = 0;
  std::shared_ptr<const core::FileList> files;
  core::FuzzyRanker ranker;
  bool listing = false;  // a listing runs on a worker
  TimePoint listedAt{};
  std::string note;  // why the list is short or missing
};

}  // namespace ui
