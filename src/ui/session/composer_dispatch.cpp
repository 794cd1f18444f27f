// The model's calls into the composer (composer/): each hands it the parts it changes.
#include "ui/composer/editor.h"
#include "ui/composer/prompt_history.h"
#include "ui/session/model.h"

namespace ui {

// The ui:: is needed here and below: inside the class the bare name would find the member itself.
void Model::loadHistory() { ui::loadHistory(composer, *script, opts); }

void Model::recallHistory(int delta) { ui::recallHistory(composer, delta); }

void Model::rememberHistory(const std::string& text) { ui::rememberHistory(composer, *script, text); }

// Either way the outcome comes back as a message. A refusal is only wrapped in one, while real
// work is handed over to run and its result becomes the message.
Cmd Model::openEditor() const {
  EditorWork work = ui::openEditor(composer, opts);
  if (work.refused)
    return Cmd::fn([msg = std::move(*work.refused)]() -> std::optional<Msg> { return Msg{msg}; });
  return Cmd::handOver([run = std::move(work.run)]() -> std::optional<Msg> { return Msg{run()}; });
}

std::string Model::renderComposer() const {
  return ui::renderComposer(composer, screen.width, turn.busy, screen.focus == FocusTarget::Stream);
}

}  // namespace ui
