#pragma once
// The find prompt over the transcript (Ctrl+F): its query, its index of the stream and where
// the stream was when it opened.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/find/find.h"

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

// The find prompt's index of the stream, built on a worker from a copy of its lines.
struct FindIndexMsg {
  std::uint64_t generation = 0;  // which request it answers
  std::shared_ptr<FindText> text;
};

}  // namespace ui
