#pragma once
// The reverse search of the prompt history (Alt+R): its one-row prompt over the composer.
#include <string>

namespace ui {

struct HistorySearch {
  bool open = false;
  std::string query;
  int index = -1;  // the history entry shown, -1 when nothing matches
};

}  // namespace ui
