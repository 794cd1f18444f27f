#pragma once
// The one-row prompts above the composer: the transcript's find prompt and the reverse search
// of the prompt history. At most one is open.
#include <string>

#include "ui/transcript/find.h"

namespace ui {

struct FindState {
  bool open = false;
  std::string query;
  TranscriptFind engine;
  int current = -1;                 // index into the engine's matches, -1 for none
  std::uint64_t indexedRender = 0;  // the transcript render the engine holds
  // Where the stream was when the prompt opened, to go back there on Esc.
  int savedOffset = 0;
  bool savedAtBottom = true;
};

struct HistorySearch {
  bool open = false;
  std::string query;
  int index = -1;  // the history entry shown, -1 when nothing matches
};

}  // namespace ui
