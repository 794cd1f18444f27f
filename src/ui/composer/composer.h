#pragma once
// The prompt editor and what it remembers of the prompts sent.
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

}  // namespace ui
