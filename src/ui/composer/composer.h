#pragma once
// The composer: the prompt editor and what it remembers of the prompts sent. Its history is
// prompt_history.h's, Ctrl+G's editor editor.h's.
#include <optional>
#include <string>
#include <vector>

#include "core/history_file.h"
#include "tui/textarea.h"
#include "ui/composer/attachments.h"

namespace ui {

struct Composer {
  tui::TextArea input;
  std::vector<std::string> history;
  int historyPos = -1;  // -1 while not browsing the history
  std::string draft;    // what was typed before browsing began
  // Where the history is kept between runs; none when nothing is kept.
  std::optional<core::HistoryFile> file;
  Attachments attachments;  // what goes beside the next prompt's text
};

// The composer's box (composer_view.cpp): its mode line over the prompt editor, for a screen
// `width` columns wide, while a turn runs (`busy`) or the keys go to the stream.
std::string renderComposer(const Composer& composer, int width, bool busy, bool streamFocus);

}  // namespace ui
