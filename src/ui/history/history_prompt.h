#pragma once
// The history search at work: its keys and the search itself (history_keys.cpp), its row
// (history_row.cpp). They read the composer's history and change the search's state and, on
// Enter, the composer's text; the model hands them those parts for one call.
#include <functional>
#include <string>

#include "tui/messages.h"
#include "ui/composer/composer.h"
#include "ui/history/history_search.h"

namespace ui {

struct HistoryPrompt {
  HistorySearch& historySearch;
  Composer& composer;
  std::function<void()> refresh;         // the panes sized again (the row came or went)
  std::function<void()> focusPromptNow;  // the keys go to the composer again

  // Opens the search on the newest entry (the find prompt, which holds the same row, is closed
  // by the caller first).
  void open();
  // The newest history entry at or before `from` that holds the query (index -1 when none).
  void search(int from);
  void handleKey(const tui::KeyMsg& key);
};

// The search's row for a screen `width` columns wide, and the column of the real cursor in it.
std::string renderHistoryRow(const HistorySearch& historySearch, const Composer& composer, int width);
int historyRowCursor(const HistorySearch& historySearch, int width);

}  // namespace ui
