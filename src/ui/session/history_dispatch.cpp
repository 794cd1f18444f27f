// The model's calls into the history search (history/): each hands it the parts it changes.
#include "ui/history/history_prompt.h"
#include "ui/session/model.h"

namespace ui {

namespace {

HistoryPrompt promptOf(Model& m) {
  return HistoryPrompt{m.historySearch, m.composer, [&m] { m.refresh(); }, [&m] { m.focusPromptNow(); }};
}

}  // namespace

void Model::openHistorySearch() {
  if (find.open) closeFind(true);
  promptOf(*this).open();
}

void Model::searchHistory(int from) { promptOf(*this).search(from); }

Cmd Model::handleHistorySearchKey(const tui::KeyMsg& key) {
  promptOf(*this).handleKey(key);
  return Cmd::none();
}

std::string Model::renderHistoryRow() const {
  return ui::renderHistoryRow(historySearch, composer, screen.width);
}

int Model::historyRowCursor() const { return ui::historyRowCursor(historySearch, screen.width); }

}  // namespace ui
