// The model's calls into the find prompt (find/): each hands the prompt the parts it changes.
#include "ui/find/find_prompt.h"
#include "ui/session/model.h"

namespace ui {

namespace {

// Carries the model's find calls to a FindPrompt built anew for each call over the find state, the
// transcript and the stream. Its callbacks hold the model by reference, so it must not outlive the
// model. Indexing takes two steps: startFindIndex puts the work in a command, and its FindIndexMsg
// comes back for adoptIndex to take in. With find closed, the row functions answer for the history
// search.
FindPrompt promptOf(Model& m) {
  return FindPrompt{m.find,
                    *m.script,
                    m.screen.stream,
                    [&m] { m.layout(); },
                    [&m] { m.refresh(); },
                    [&m](int n) { m.scroll(n); }};
}

}  // namespace

bool Model::searchRowOpen() const { return find.open || historySearch.open; }

const std::vector<std::string>& Model::streamLines() const { return ui::streamLines(*script, screen.stream); }

Cmd Model::openFind() {
  // Both searches share one row, so the history search is reset before find opens.
  historySearch = HistorySearch{};
  promptOf(*this).open();
  return Cmd::none();
}

void Model::closeFind(bool restore) { promptOf(*this).close(restore); }

void Model::syncFind() { promptOf(*this).sync(); }

Cmd Model::startFindIndex() {
  auto work = promptOf(*this).startIndex();
  if (!work) return Cmd::none();
  return Cmd::fn([work = std::move(work)]() -> std::optional<Msg> { return Msg{work()}; });
}

Cmd Model::on(FindIndexMsg&& m) {
  promptOf(*this).adoptIndex(std::move(m));
  return Cmd::none();
}

void Model::runFind() { promptOf(*this).run(); }

Cmd Model::handleFindKey(const tui::KeyMsg& key) {
  promptOf(*this).handleKey(key);
  return Cmd::none();
}

int Model::searchRowCursor() const {
  if (!find.open) return historyRowCursor();
  return findRowCursor(find, screen.width);
}

std::string Model::renderSearchRow() const {
  if (!find.open) return renderHistoryRow();
  return renderFindRow(find, screen.width);
}

std::string Model::renderFoundStream() const { return ui::renderFoundStream(find, screen.stream); }

}  // namespace ui
