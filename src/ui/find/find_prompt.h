#pragma once
// The find prompt's keys and how it keeps up with the stream (find_keys.cpp), its row and the
// stream's rows with its matches marked (find_row.cpp). They read and change the prompt's state
// and the stream's viewport, which the model hands them, with what it does when the panes'
// sizes change.
#include <functional>
#include <string>
#include <vector>

#include "tui/messages.h"
#include "tui/viewport.h"
#include "ui/find/find_state.h"
#include "ui/transcript/transcript.h"

namespace ui {

// The stream's lines as the transcript draws them at the stream's width.
const std::vector<std::string>& streamLines(const Transcript& script, const tui::Viewport& stream);

// The prompt at work: its state and the parts it reads and moves, handed in by the model for
// one call.
struct FindPrompt {
  FindState& find;
  const Transcript& script;
  tui::Viewport& stream;
  std::function<void()> layout;     // sizes the panes again (the prompt's row came or went)
  std::function<void()> refresh;    // the stream's lines again, then layout
  std::function<void(int)> scroll;  // the stream by rows (negative: up)

  void open();
  void close(bool restore);
  // Brings the index and matches up with the stream's lines; a change too large for the loop
  // marks the index stale instead.
  void sync();
  // The work that indexes the stream on a worker when the index is stale and none is being
  // built; empty otherwise.
  std::function<FindIndexMsg()> startIndex();
  void adoptIndex(FindIndexMsg&& m);
  void run();
  void showMatch();
  void handleKey(const tui::KeyMsg& key);
};

// Column of the real cursor in the prompt's row, for a screen `width` columns wide.
int findRowCursor(const FindState& find, int width);
std::string renderFindRow(const FindState& find, int width);
// The stream's rows with the prompt's matches marked.
std::string renderFoundStream(const FindState& find, const tui::Viewport& stream);

}  // namespace ui
