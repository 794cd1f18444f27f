// Enter in the composer: local slash commands, amendments, and prompts for the runtime.
#include "ui/keymap/actions.h"
#include "ui/session/model.h"
#include "ui/session/queued_prompt.h"
#include "ui/text/strings.h"

namespace ui {

// Reads the composer's text and settles where it goes, and the order of the checks decides the
// outcome. A slash command the surface knows is tried first, so it runs during a turn and without
// a connection; if its action returns no command, the line goes on like any other text. During a
// turn the text is queued or sent as an amendment, and otherwise it needs a live bridge before it
// goes out as a prompt.
Cmd Model::submit() {
  mention.open = false;
  // A copy, since the composer may be reset before the text is used.
  const std::string text = trim(composer.input.value());
  if (text.empty()) {
    setHint("Nothing to send.");
    return Cmd::none();
  }
  const auto words = fields(text);
  const std::string word = lowerASCII(words.empty() ? std::string() : words[0]);

  // The commands the surface carries out itself (ui/actions); "/diff" without a diff goes on.
  if (const ActionInfo* action = actionForSlash(word, words.size() == 1, runtime.localPickers)) {
    if (action->slashRule == SlashRule::Forgotten)
      composer.input.reset();
    else
      rememberHistory(text);
    if (auto cmd = runAction(*action, ActionCall{ActionFrom::Slash, {}, text})) return *cmd;
  }
  if (turn.busy) {
    rememberHistory(text);
    if (runtime.queuesPrompts) return submitDuringTurn(*this, text);
    script->addNotice("Task interrupted to apply amendment: " + text, "warn");
    script->addUser("Interrupt Amendment: " + text);
    refresh();
    return send(promptKind(text),
                promptFrame(composer.attachments, text, true, opts.workspace, runtime.takesAttachments));
  }
  // Returns before the turn starts and before the user line is added.
  if (!conn.bridge) {
    script->addNotice("Not connected yet — your prompt was not sent. Ctrl+R retries.", "warn");
    refresh();
    return Cmd::none();
  }
  rememberHistory(text);
  script->addUser(text);
  // A forwarded slash command does not start a turn here; text is not empty, so text[0] exists.
  if (text[0] != '/') {
    turn.start();
  }
  refresh();
  return send(promptKind(text),
              promptFrame(composer.attachments, text, false, opts.workspace, runtime.takesAttachments));
}

}  // namespace ui
