// What each of the program's actions does (the table itself is keymap/actions.cpp). A handler answers nullopt
// when the action does not apply where it was reached (a key whose condition does not hold falls through to
// the composer; a command line goes on to the runtime).
#include <optional>

#include "ui/keymap/actions.h"
#include "ui/session/model.h"
#include "ui/text/strings.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

using Handler = std::optional<Cmd> (*)(Model&, const ActionCall&);

struct ActionRow {
  std::string_view id;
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

// Each action's handler, by its id (ui/keymap/actions.cpp holds the table itself).
constexpr ActionRow kHandlers[] = {
    {"send", sendPrompt},
    {"newline", newline},
    {"escape", escape},
    {"cancel", cancelTurn},
    {"interrupt", interrupt},
    {"help", openHelp},
    {"models", openModels},
    {"sessions", openSessions},
    {"modes", openModes},
    {"tasks", openTasks},
    {"diff", openDiff},
    {"push", togglePush},
    {"preview", togglePreview},
    {"copy", copyReply},
    {"reconnect", reconnect},
    {"focus", switchFocus},
    {"history", recallOrScroll},
    {"page", page},
    {"jump", jump},
    {"find", openFind},
    {"history-search", searchHistory},
    {"mention", nullptr},
    {"mouse", toggleMouse},
    {"editor", editPrompt},
    {"attach-image", attachImage},
    {"suspend", suspend},
    {"theme", setTheme},
    {"quit", quit},
};

}  // namespace

std::optional<Cmd> Model::runAction(const ActionInfo& action, const ActionCall& how) {
  for (const auto& a : kHandlers)
    if (a.id == action.id) return a.run ? a.run(*this, how) : std::nullopt;
  return std::nullopt;
}

}  // namespace ui
