// The reverse search of the prompt history (Alt+R): its keys and the search itself.
#include <algorithm>

#include "ui/base/typing.h"
#include "ui/find/find.h"
#include "ui/history/history_prompt.h"

namespace ui {

namespace {

// A query that findIsExact accepts is compared byte for byte. Any other folds A-Z only, so "Git"
// fits "git" but accented capitals stay distinct. An empty query fits every non-empty entry.
bool containsSmartCase(std::string_view hay, std::string_view needle) {
  if (findIsExact(needle)) return hay.find(needle) != std::string_view::npos;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != hay.end();
}

}  // namespace

void HistoryPrompt::open() {
  historySearch = HistorySearch{};
  historySearch.open = true;
  // An empty history gives 0 - 1 = -1, the same value as "no match".
  historySearch.index = static_cast<int>(composer.history.size()) - 1;
  refresh();
}

void HistoryPrompt::search(int from) {
  // A `from` of -1 skips the loop and leaves index at -1.
  for (int i = std::min(from, static_cast<int>(composer.history.size()) - 1); i >= 0; --i) {
    if (containsSmartCase(composer.history[static_cast<std::size_t>(i)], historySearch.query)) {
      historySearch.index = i;
      return;
    }
  }
  historySearch.index = -1;
}

void HistoryPrompt::handleKey(const tui::KeyMsg& key) {
  const std::string& name = key.name;
  if (name == "esc") {
    historySearch = HistorySearch{};
    refresh();
    return;
  }
  if (name == "enter" || name == "tab") {
    // Without a match the search still closes, and the composer keeps its text.
    if (historySearch.index >= 0) {
      composer.input.setValue(composer.history[static_cast<std::size_t>(historySearch.index)]);
      composer.input.cursorEnd();
      composer.historyPos = -1;
    }
    historySearch = HistorySearch{};
    focusPromptNow();
    refresh();
    return;
  }
  if (name == "alt+r" || name == "up") {
    // Older matches; at the oldest one it stays there.
    if (historySearch.index > 0) {
      // search() sets index to -1 when nothing older fits, so the current place is kept and put
      // back.
      const int at = historySearch.index;
      search(at - 1);
      if (historySearch.index < 0) historySearch.index = at;
    }
    return;
  }
  if (name == "down") {
    for (int i = historySearch.index + 1; i < static_cast<int>(composer.history.size()); ++i)
      if (containsSmartCase(composer.history[static_cast<std::size_t>(i)], historySearch.query)) {
        historySearch.index = i;
        break;
      }
    return;
  }
  // Shortening the query restarts at the newest entry, since newer ones may fit again. With
  // "make", "git log", "git push", typing "git l" moves from 2 to 1, and deleting the "l" returns
  // to 2.
  if (name == "backspace" || name == "ctrl+h") {
    dropLastChar(historySearch.query);
  } else if (name == "ctrl+u") {
    historySearch.query.clear();
  } else if (typedText(key)) {
    historySearch.query += key.text;
  } else {
    // Leaving here keeps unrelated keys from running the search below.
    return;
  }
  // As in readline, a longer query keeps the match it still fits, else looks further back.
  search(historySearch.index >= 0 && !name.starts_with("back") && name != "ctrl+u" && name != "ctrl+h"
             ? historySearch.index
             : static_cast<int>(composer.history.size()) - 1);
}

}  // namespace ui
