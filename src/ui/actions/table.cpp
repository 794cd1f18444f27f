// The table of the program's actions and what each one does. A handler answers nullopt when
// the action does not apply where it was reached (a key whose condition does not hold falls
// through to the composer; a command line goes on to the runtime).
#include <optional>

#include "ui/actions/actions.h"
#include "ui/session/model.h"
#include "ui/text/strings.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

using Handler = std::optional<Cmd> (*)(Model&, const ActionCall&);

struct ActionRow {
  ActionInfo info;
  Handler run = nullptr;
};

std::string toggleHint(const std::string& label, bool on) {
  return label + (on ? " is on for this session." : " is off.");
}

bool composerBlank(const Model& m) { return trim(m.composer.input.value()).empty(); }

// Everything after the command word, trimmed (the word may be followed by any white space).
std::string afterFirstWord(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = tui::decodeRune(text, pos);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      return trim(text.substr(at));
  }
  return {};
}

std::optional<Cmd> sendPrompt(Model& m, const ActionCall&) {
  if (m.screen.focus == FocusTarget::Prompt) return m.submit();
  return Cmd::none();
}

std::optional<Cmd> newline(Model& m, const ActionCall&) {
  m.composer.input.insert("\n");
  return Cmd::none();
}

std::optional<Cmd> escape(Model& m, const ActionCall&) {
  if (!composerBlank(m)) {
    m.composer.input.reset();
    m.setHint("Prompt cleared.");
  } else if (m.screen.focus == FocusTarget::Stream) {
    m.focusPromptNow();
  } else {
    m.setHint("Nothing to close. Ctrl+C twice leaves the session.");
  }
  return Cmd::none();
}

std::optional<Cmd> cancelTurn(Model& m, const ActionCall&) {
  if (m.turn.busy) {
    m.setHint("Cancelling the running turn…");
    return m.send("cancel");
  }
  m.setHint("No turn is running.");
  return Cmd::none();
}

std::optional<Cmd> interrupt(Model& m, const ActionCall&) { return m.handleInterrupt(); }

// "?" opens the help only on a blank composer; elsewhere it is a question mark.
std::optional<Cmd> openHelp(Model& m, const ActionCall& c) {
  if (c.from == ActionFrom::Key && !composerBlank(m)) return std::nullopt;
  return m.requestList("commands", "COMMANDS & KEYS");
}

std::optional<Cmd> openModels(Model& m, const ActionCall&) { return m.requestList("models", "MODEL ROUTE"); }
std::optional<Cmd> openSessions(Model& m, const ActionCall&) { return m.requestList("sessions", "SESSIONS"); }
std::optional<Cmd> openModes(Model& m, const ActionCall&) { return m.requestList("modes", "WORKFLOW MODE"); }

std::optional<Cmd> openTasks(Model& m, const ActionCall&) {
  m.overlay = Overlay{};
  m.overlay.kind = OverlayKind::Tasks;
  m.overlay.title = "BACKGROUND WORK";
  m.overlay.items = m.taskItems();
  return Cmd::none();
}

// The key opens the viewer even on no diff (it says so); "/diff" without one is the runtime's.
std::optional<Cmd> openDiff(Model& m, const ActionCall& c) {
  const auto [path, body] = m.script->lastDiff();
  if (c.from == ActionFrom::Slash && body.empty()) return std::nullopt;
  m.overlay = Overlay{};
  m.overlay.kind = OverlayKind::Diff;
  m.overlay.diffPath = path;
  m.overlay.diffBody = body;
  return Cmd::none();
}

std::optional<Cmd> togglePush(Model& m, const ActionCall&) {
  m.autoPush = !m.autoPush;
  m.setHint(toggleHint("Sync to main", m.autoPush));
  return Cmd::none();
}

std::optional<Cmd> togglePreview(Model& m, const ActionCall&) {
  m.livePreview = !m.livePreview;
  m.setHint(toggleHint("Chrome preview", m.livePreview));
  return Cmd::none();
}

std::optional<Cmd> copyReply(Model& m, const ActionCall&) { return m.copyLastReply(); }

std::optional<Cmd> reconnect(Model& m, const ActionCall&) {
  m.setHint("Reconnecting the runtime now.");
  if (m.conn.bridge) m.conn.bridge->kill();
  if (m.conn.cancel) m.conn.cancel();
  m.conn.bridge.reset();
  m.conn.cancel = nullptr;
  m.conn.dial();
  m.conn.nextAttempt = 0;
  m.refresh();
  return startBridge(m.opts.workspace);
}

std::optional<Cmd> switchFocus(Model& m, const ActionCall&) {
  if (m.screen.focus == FocusTarget::Stream) {
    m.focusPromptNow();
    m.setHint("Prompt focused.");
  } else {
    m.focusStreamNow();
    m.setHint("Stream focused — ↑↓ scrolls, Tab returns to the prompt.");
  }
  return Cmd::none();
}

// Up and Down scroll the focused stream; in the prompt they recall history from its first or
// last line and move the cursor everywhere else.
std::optional<Cmd> recallOrScroll(Model& m, const ActionCall& c) {
  const int delta = c.key == "up" ? -1 : 1;
  if (m.screen.focus == FocusTarget::Stream) {
    m.scroll(delta);
    return Cmd::none();
  }
  const auto& input = m.composer.input;
  if (delta < 0 ? input.line() == 0 : input.line() >= input.lineCount() - 1) {
    m.recallHistory(delta);
    return Cmd::none();
  }
  return std::nullopt;
}

std::optional<Cmd> page(Model& m, const ActionCall& c) {
  auto& stream = m.screen.stream;
  if (c.key == "pgup") {
    if (stream.yOffset() > 0) stream.scrollUp(stream.height());
  } else {
    stream.pageDown();
  }
  return Cmd::none();
}

// Home and End belong to the composer while the prompt has focus.
std::optional<Cmd> jump(Model& m, const ActionCall& c) {
  if (m.screen.focus != FocusTarget::Stream) return std::nullopt;
  if (c.key == "home")
    m.screen.stream.gotoTop();
  else
    m.screen.stream.gotoBottom();
  return Cmd::none();
}

std::optional<Cmd> openFind(Model& m, const ActionCall&) { return m.openFind(); }

std::optional<Cmd> searchHistory(Model& m, const ActionCall&) {
  m.openHistorySearch();
  return Cmd::none();
}

std::optional<Cmd> toggleMouse(Model& m, const ActionCall&) {
  m.toggleMouse();
  return Cmd::none();
}

std::optional<Cmd> editPrompt(Model& m, const ActionCall&) { return m.openEditor(); }

std::optional<Cmd> attachImage(Model& m, const ActionCall&) {
  if (!m.runtime.takesAttachments) return std::nullopt;
  return m.attachClipboardImage();
}

// Raw mode turns off the terminal's own Ctrl+Z: do what it would have done.
std::optional<Cmd> suspend(Model&, const ActionCall&) { return Cmd::suspend(); }

std::optional<Cmd> setTheme(Model& m, const ActionCall& c) {
  if (fields(c.text).size() < 2) {
    m.overlay = Overlay{};
    m.overlay.kind = OverlayKind::Picker;
    m.overlay.title = "THEME";
    m.overlay.target = "themes";
    m.overlay.items = themeItems(m.theme);
    m.overlay.view = pickerHeight(m.screen.height);
    return Cmd::none();
  }
  const std::string name = afterFirstWord(c.text);
  if (auto p = findPalette(name)) {
    applyPalette(*p);
    m.theme = p->name;
    m.setHint("Theme: " + p->name);
  } else {
    m.script->addNotice("No theme called " + name + ". Available: " + join(paletteNames(), ", "), "warn");
  }
  m.refresh();
  return Cmd::none();
}

std::optional<Cmd> quit(Model& m, const ActionCall&) { return m.shutdown(); }

// In the help overlay's order; the rows it leaves out come last. Of a row's keys the help names
// the first (Alt+Enter stands for every line-break key).
constexpr ActionRow kActions[] = {
    {{.id = "send", .keys = {"enter"}, .helpKey = "Enter", .helpText = "send the prompt"}, sendPrompt},
    {{.id = "newline",
      .keys = {"alt+enter", "shift+enter", "ctrl+j"},
      .helpKey = "Alt+Enter",
      .helpText = "newline inside the prompt"},
     newline},
    {{.id = "escape", .keys = {"esc"}, .helpKey = "Esc", .helpText = "close an overlay, or clear the prompt"},
     escape},
    {{.id = "cancel", .keys = {"ctrl+x"}, .helpKey = "Ctrl+X", .helpText = "cancel the running turn"},
     cancelTurn},
    {{.id = "interrupt",
      .keys = {"ctrl+c"},
      .stage = KeyStage::First,
      .helpKey = "Ctrl+C",
      .helpText = "clear the prompt, then quit"},
     interrupt},
    {{.id = "help",
      .keys = {"?"},
      .slash = {"/shortcuts"},
      .helpKey = "? or /help",
      .helpText = "commands and keys"},
     openHelp},
    {{.id = "models",
      .keys = {"ctrl+m"},
      .slash = {"/model"},
      .slashRule = SlashRule::LocalPicker,
      .helpKey = "Ctrl+M",
      .helpText = "model route picker"},
     openModels},
    {{.id = "sessions",
      .keys = {"ctrl+s"},
      .slash = {"/sessions"},
      .slashRule = SlashRule::LocalPicker,
      .helpKey = "Ctrl+S",
      .helpText = "session picker"},
     openSessions},
    {{.id = "modes",
      .keys = {"ctrl+o"},
      .slash = {"/mode"},
      .slashRule = SlashRule::LocalPicker,
      .helpKey = "Ctrl+O",
      .helpText = "workflow mode picker"},
     openModes},
    {{.id = "tasks",
      .keys = {"ctrl+t"},
      .slash = {"/tasks"},
      .helpKey = "Ctrl+T",
      .helpText = "background work"},
     openTasks},
    {{.id = "diff", .keys = {"ctrl+d"}, .slash = {"/diff"}, .helpKey = "Ctrl+D", .helpText = "last diff"},
     openDiff},
    {{.id = "push", .keys = {"ctrl+p"}, .helpKey = "Ctrl+P", .helpText = "toggle sync-to-main"}, togglePush},
    {{.id = "preview", .keys = {"ctrl+l"}, .helpKey = "Ctrl+L", .helpText = "toggle Chrome preview"},
     togglePreview},
    {{.id = "copy", .keys = {"ctrl+y"}, .helpKey = "Ctrl+Y", .helpText = "copy the last reply"}, copyReply},
    {{.id = "reconnect", .keys = {"ctrl+r"}, .helpKey = "Ctrl+R", .helpText = "reconnect the runtime"},
     reconnect},
    {{.id = "focus", .keys = {"tab"}, .helpKey = "Tab", .helpText = "move focus: prompt / stream"},
     switchFocus},
    {{.id = "history", .keys = {"up", "down"}, .helpKey = "Up/Down", .helpText = "prompt history, or scroll"},
     recallOrScroll},
    {{.id = "page", .keys = {"pgup", "pgdown"}, .helpKey = "PgUp/PgDn", .helpText = "page the stream"}, page},
    {{.id = "jump", .keys = {"home", "end"}, .helpKey = "Home/End", .helpText = "jump to the top or bottom"},
     jump},
    {{.id = "find", .keys = {"ctrl+f"}, .helpKey = "Ctrl+F", .helpText = "find in the transcript"}, openFind},
    {{.id = "history-search", .keys = {"alt+r"}, .helpKey = "Alt+R", .helpText = "search the prompt history"},
     searchHistory},
    // Typed into the prompt like any letter: the composer opens the list.
    {{.id = "mention", .helpKey = "@", .helpText = "mention a file of the workspace"}, nullptr},
    {{.id = "mouse",
      .keys = {"f2"},
      .stage = KeyStage::Anywhere,
      .helpKey = "F2",
      .helpText = "release or take the mouse"},
     toggleMouse},
    {{.id = "editor", .keys = {"ctrl+g"}, .helpKey = "Ctrl+G", .helpText = "edit the prompt in $EDITOR"},
     editPrompt},
    {{.id = "attach-image",
      .keys = {"alt+v"},
      .helpKey = "Alt+V",
      .helpText = "attach the clipboard's image",
      .attachments = true},
     attachImage},
    {{.id = "suspend",
      .keys = {"ctrl+z"},
      .stage = KeyStage::First,
      .unlisted = "the terminal's own job-control key, which raw mode turns off"},
     suspend},
    {{.id = "theme",
      .slash = {"/theme"},
      .unlisted = "a command with no key; the theme picker lists the palettes"},
     setTheme},
    {{.id = "quit",
      .slash = {"/exit", "/quit"},
      .slashRule = SlashRule::Forgotten,
      .unlisted = "commands with no key; Ctrl+C's row says how to leave"},
     quit},
};

bool holds(const auto& names, std::string_view name) {
  for (std::string_view n : names)
    if (!n.empty() && n == name) return true;
  return false;
}

}  // namespace

std::size_t actionCount() { return std::size(kActions); }

const ActionInfo& actionAt(std::size_t i) { return kActions[i].info; }

const ActionInfo* actionNamed(std::string_view id) {
  for (const auto& a : kActions)
    if (a.info.id == id) return &a.info;
  return nullptr;
}

const ActionInfo* actionForKey(std::string_view key, KeyStage stage) {
  for (const auto& a : kActions)
    if (a.info.stage == stage && holds(a.info.keys, key)) return &a.info;
  return nullptr;
}

const ActionInfo* actionForSlash(std::string_view word, bool alone, bool localPickers) {
  for (const auto& a : kActions) {
    if (!holds(a.info.slash, word)) continue;
    if (a.info.slashRule == SlashRule::LocalPicker && !(alone && localPickers)) return nullptr;
    return &a.info;
  }
  return nullptr;
}

std::string chipKey(std::string_view key) {
  constexpr std::string_view kCtrl = "ctrl+";
  if (!key.starts_with(kCtrl)) return std::string(key);
  std::string out = "⌃";
  for (char c : key.substr(kCtrl.size())) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

std::vector<HelpKey> helpKeys(bool pickerCommands, bool attachments) {
  std::vector<HelpKey> rows;
  for (const auto& a : kActions)
    if (!a.info.helpKey.empty() && (attachments || !a.info.attachments))
      rows.push_back({a.info.helpKey, a.info.helpText});
  if (!pickerCommands) return rows;
  for (const auto& a : kActions)
    if (a.info.slashRule == SlashRule::LocalPicker) rows.push_back({a.info.slash[0], a.info.helpText});
  rows.push_back({"Click", "route or mode in header"});
  return rows;
}

std::optional<Cmd> Model::runAction(const ActionInfo& action, const ActionCall& how) {
  for (const auto& a : kActions)
    if (&a.info == &action) return a.run ? a.run(*this, how) : std::nullopt;
  return std::nullopt;
}

}  // namespace ui
