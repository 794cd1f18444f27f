// Enter in the composer: local slash commands, amendments, and prompts for the runtime.
#include <cmath>

#include "ui/session/model.h"
#include "ui/text/strings.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

// Everything after the command word, trimmed (the word may be followed by any white space).
std::string afterFirstWord(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = tui::decodeRune(text, pos);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      return trim(text.substr(at));
  }
  return {};
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

Cmd Model::submit() {
  mention.open = false;
  const std::string text = trim(composer.input.value());
  if (text.empty()) {
    setHint("Nothing to send.");
    return Cmd::none();
  }
  const auto words = fields(text);
  const std::string word = lowerASCII(words.empty() ? std::string() : words[0]);

  if (word == "/tasks") {
    rememberHistory(text);
    overlay = Overlay{};
    overlay.kind = OverlayKind::Tasks;
    overlay.title = "BACKGROUND WORK";
    overlay.items = taskItems();
    return Cmd::none();
  }
  if (word == "/theme") {
    rememberHistory(text);
    if (words.size() < 2) {
      overlay = Overlay{};
      overlay.kind = OverlayKind::Picker;
      overlay.title = "THEME";
      overlay.target = "themes";
      overlay.items = themeItems(theme);
      overlay.view = pickerHeight(screen.height);
      return Cmd::none();
    }
    const std::string name = afterFirstWord(text);
    if (auto p = findPalette(name)) {
      applyPalette(*p);
      theme = p->name;
      setHint("Theme: " + p->name);
    } else {
      script->addNotice("No theme called " + name + ". Available: " + joinNames(paletteNames()), "warn");
    }
    refresh();
    return Cmd::none();
  }
  if (word == "/shortcuts") {
    rememberHistory(text);
    return requestList("commands", "COMMANDS & KEYS");
  }
  if (word == "/diff") {
    rememberHistory(text);
    const auto [path, body] = script->lastDiff();
    if (!body.empty()) {
      overlay = Overlay{};
      overlay.kind = OverlayKind::Diff;
      overlay.diffPath = path;
      overlay.diffBody = body;
      return Cmd::none();
    }
  }
  if (word == "/exit" || word == "/quit") {
    composer.input.reset();
    return shutdown();
  }
  if (turn.busy) {
    rememberHistory(text);
    script->addNotice("Task interrupted to apply amendment: " + text, "warn");
    script->addUser("Interrupt Amendment: " + text);
    refresh();
    return send(promptKind(text),
                promptFrame(composer.attachments, text, true, opts.workspace, runtime.takesAttachments));
  }
  if (!conn.bridge) {
    script->addNotice("Not connected yet — your prompt was not sent. Ctrl+R retries.", "warn");
    refresh();
    return Cmd::none();
  }
  rememberHistory(text);
  script->addUser(text);
  if (text[0] != '/') {
    turn.start();
  }
  refresh();
  return send(promptKind(text),
              promptFrame(composer.attachments, text, false, opts.workspace, runtime.takesAttachments));
}

}  // namespace ui
