// The table of the program's actions: each one's keys, slash command, help row and where the
// dispatch looks at it, without what it does (ui/actions/table.cpp holds the handlers), so the
// help overlay reads its rows without the model.
#include <iterator>

#include "ui/keymap/actions.h"

namespace ui {

namespace {

// In the help overlay's order; the rows it leaves out come last. Of a row's keys the help names
// the first (Alt+Enter stands for every line-break key).
constexpr ActionInfo kActions[] = {
    {.id = "send", .keys = {"enter"}, .helpKey = "Enter", .helpText = "send the prompt"},
    {.id = "newline",
     .keys = {"alt+enter", "shift+enter", "ctrl+j"},
     .helpKey = "Alt+Enter",
     .helpText = "newline inside the prompt"},
    {.id = "escape", .keys = {"esc"}, .helpKey = "Esc", .helpText = "close an overlay, or clear the prompt"},
    {.id = "cancel", .keys = {"ctrl+x"}, .helpKey = "Ctrl+X", .helpText = "cancel the running turn"},
    {.id = "interrupt",
     .keys = {"ctrl+c"},
     .stage = KeyStage::First,
     .helpKey = "Ctrl+C",
     .helpText = "clear the prompt, then quit"},
    {.id = "help",
     .keys = {"?"},
     .slash = {"/shortcuts"},
     .helpKey = "? or /help",
     .helpText = "commands and keys"},
    {.id = "models",
     .keys = {"ctrl+m"},
     .slash = {"/model"},
     .slashRule = SlashRule::LocalPicker,
     .helpKey = "Ctrl+M",
     .helpText = "model route picker"},
    {.id = "sessions",
     .keys = {"ctrl+s"},
     .slash = {"/sessions"},
     .slashRule = SlashRule::LocalPicker,
     .helpKey = "Ctrl+S",
     .helpText = "session picker"},
    {.id = "modes",
     .keys = {"ctrl+o"},
     .slash = {"/mode"},
     .slashRule = SlashRule::LocalPicker,
     .helpKey = "Ctrl+O",
     .helpText = "workflow mode picker"},
    {.id = "tasks",
     .keys = {"ctrl+t"},
     .slash = {"/tasks"},
     .helpKey = "Ctrl+T",
     .helpText = "background work"},
    {.id = "diff", .keys = {"ctrl+d"}, .slash = {"/diff"}, .helpKey = "Ctrl+D", .helpText = "last diff"},
    {.id = "push", .keys = {"ctrl+p"}, .helpKey = "Ctrl+P", .helpText = "toggle sync-to-main"},
    {.id = "preview", .keys = {"ctrl+l"}, .helpKey = "Ctrl+L", .helpText = "toggle Chrome preview"},
    {.id = "copy", .keys = {"ctrl+y"}, .helpKey = "Ctrl+Y", .helpText = "copy the last reply"},
    {.id = "reconnect", .keys = {"ctrl+r"}, .helpKey = "Ctrl+R", .helpText = "reconnect the runtime"},
    {.id = "focus", .keys = {"tab"}, .helpKey = "Tab", .helpText = "move focus: prompt / stream"},
    {.id = "history", .keys = {"up", "down"}, .helpKey = "Up/Down", .helpText = "prompt history, or scroll"},
    {.id = "page", .keys = {"pgup", "pgdown"}, .helpKey = "PgUp/PgDn", .helpText = "page the stream"},
    {.id = "jump", .keys = {"home", "end"}, .helpKey = "Home/End", .helpText = "jump to the top or bottom"},
    {.id = "find", .keys = {"ctrl+f"}, .helpKey = "Ctrl+F", .helpText = "find in the transcript"},
    {.id = "history-search", .keys = {"alt+r"}, .helpKey = "Alt+R", .helpText = "search the prompt history"},
    {.id = "mention", .helpKey = "@", .helpText = "mention a file of the workspace"},
    {.id = "mouse",
     .keys = {"f2"},
     .stage = KeyStage::Anywhere,
     .helpKey = "F2",
     .helpText = "release or take the mouse"},
    {.id = "editor", .keys = {"ctrl+g"}, .helpKey = "Ctrl+G", .helpText = "edit the prompt in $EDITOR"},
    {.id = "attach-image",
     .keys = {"alt+v"},
     .helpKey = "Alt+V",
     .helpText = "attach the clipboard's image",
     .attachments = true},
    {.id = "suspend",
     .keys = {"ctrl+z"},
     .stage = KeyStage::First,
     .unlisted = "the terminal's own job-control key, which raw mode turns off"},
    {.id = "theme",
     .slash = {"/theme"},
     .unlisted = "a command with no key; the theme picker lists the palettes"},
    {.id = "quit",
     .slash = {"/exit", "/quit"},
     .slashRule = SlashRule::Forgotten,
     .unlisted = "commands with no key; Ctrl+C's row says how to leave"},
};

// Exact, case-sensitive search of one row's fixed-size name array. Slots a row does not fill are
// empty views and are skipped: without that, an empty key at the Screen stage would match "send",
// which fills one of its three key slots.
bool holds(const auto& names, std::string_view name) {
  for (std::string_view n : names)
    if (!n.empty() && n == name) return true;
  return false;
}

}  // namespace

std::size_t actionCount() { return std::size(kActions); }

// There is no range check, so i must be below actionCount(). The reference points into the
// constant table and stays valid for the whole run.
const ActionInfo& actionAt(std::size_t i) { return kActions[i]; }

// Ids are compared as they are, case included; an unknown id gives null, so callers must test the
// result.
const ActionInfo* actionNamed(std::string_view id) {
  for (const auto& a : kActions)
    if (a.id == id) return &a;
  return nullptr;
}

// Both the stage and the key must fit, so the dispatch has to ask once per stage: "ctrl+c" is
// found at First, while the same key asked for at Screen gives null. If two rows of one stage
// shared a key, the earlier row would win.
const ActionInfo* actionForKey(std::string_view key, KeyStage stage) {
  for (const auto& a : kActions)
    if (a.stage == stage && holds(a.keys, key)) return &a;
  return nullptr;
}

// The first row that holds the word decides, and later rows are not looked at. `alone` and
// `localPickers` matter only to LocalPicker rows: "/tasks x" still finds "tasks", while "/model x"
// gives null even when localPickers is true.
const ActionInfo* actionForSlash(std::string_view word, bool alone, bool localPickers) {
  for (const auto& a : kActions) {
    if (!holds(a.slash, word)) continue;
    // Both conditions are needed: a picker command with arguments, or one typed to a runtime
    // without local pickers, is not the surface's to run.
    if (a.slashRule == SlashRule::LocalPicker && !(alone && localPickers)) return nullptr;
    return &a;
  }
  return nullptr;
}

// Only a leading "ctrl+" is rewritten; other names, such as "alt+v" or "f2", come back unchanged.
std::string chipKey(std::string_view key) {
  constexpr std::string_view kCtrl = "ctrl+";
  if (!key.starts_with(kCtrl)) return std::string(key);
  std::string out = "⌃";
  // Only ASCII a to z is raised, so digits, signs and the bytes of a multi-byte character pass
  // through as they are. For 't' the sum is 116 - 97 + 65 = 84, which is 'T'.
  for (char c : key.substr(kCtrl.size())) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// Builds the rows in two passes over the table, so that the slash commands come after the keys
// instead of between them. With pickerCommands true and attachments false that makes 24 key rows,
// 3 picker commands and the click row, 28 in all. The rows hold views of the table's literals, so
// they outlive the call.
std::vector<HelpKey> helpKeys(bool pickerCommands, bool attachments) {
  std::vector<HelpKey> rows;
  // An empty helpKey is what keeps a row such as "suspend" out of the help.
  for (const auto& a : kActions)
    if (!a.helpKey.empty() && (attachments || !a.attachments)) rows.push_back({a.helpKey, a.helpText});
  if (!pickerCommands) return rows;
  // These actions already have a key row; here they appear again under their command, with the
  // same text. Only slash[0] is shown, so a LocalPicker row must fill its first slash slot.
  for (const auto& a : kActions)
    if (a.slashRule == SlashRule::LocalPicker) rows.push_back({a.slash[0], a.helpText});
  // A click has no row in the table, so its line is written here and comes last.
  rows.push_back({"Click", "route or mode in header"});
  return rows;
}

}  // namespace ui
