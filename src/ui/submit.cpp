// Enter in the composer: local slash commands, amendments, and prompts for the runtime.
#include <cmath>
#include <limits>

#include "ui/model.h"
#include "ui/palette.h"
#include "ui/strings.h"
#include "ui/theme.h"

namespace ui {

namespace {

// Everything after the command word, trimmed (the word may be followed by any white space).
std::string afterFirstWord(const std::string& text) {
  // pos moves a whole character at a time while at marks where the white space begins: "/theme
  // dark" is cut at offset 6 and trim leaves "dark". A lone command word gives an empty string.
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

// Local commands are matched before the busy and bridge checks, so they work during a turn and
// without a connection. Whatever none of them takes goes on as an amendment while busy, otherwise
// as a prompt.
Cmd Model::submit() {
  const std::string text = trim(input.value());
  if (text.empty()) {
    setHint("Nothing to send.");
    return Cmd::none();
  }
  const auto words = fields(text);
  // Only this copy is lowercased, so "/Theme" matches while text keeps the user's case for history
  // and sending.
  const std::string word = lowerASCII(words.empty() ? std::string() : words[0]);

  if (word == "/tasks") {
    rememberHistory(text);
    // Starting from a fresh overlay keeps fields of an earlier one from showing through.
    ov = overlay{};
    ov.kind = overlayTasks;
    ov.title = "BACKGROUND WORK";
    ov.items = taskItems();
    return Cmd::none();
  }
  if (word == "/theme") {
    rememberHistory(text);
    if (words.size() < 2) {
      ov = overlay{};
      ov.kind = overlayPicker;
      ov.title = "THEME";
      ov.target = "themes";
      ov.items = themeItems(theme);
      ov.view = pickerHeight(height);
      return Cmd::none();
    }
    // The whole rest of the line is the name, not words[1], so a name containing blanks stays in
    // one piece.
    const std::string name = afterFirstWord(text);
    if (auto p = FindPalette(name)) {
      ApplyPalette(*p);
      theme = p->Name;
      setHint("Theme: " + p->Name);
    } else {
      script->addNotice("No theme called " + name + ". Available: " + joinNames(PaletteNames()), "warn");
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
    // With no diff to show, the text falls through and is handled like any other input.
    if (!body.empty()) {
      ov = overlay{};
      ov.kind = overlayDiff;
      ov.diffPath = path;
      ov.diffBody = body;
      return Cmd::none();
    }
  }
  if (word == "/exit" || word == "/quit") {
    input.reset();
    return shutdown();
  }
  if (busy) {
    rememberHistory(text);
    script->addNotice("Task interrupted to apply amendment: " + text, "warn");
    script->addUser("Interrupt Amendment: " + text);
    refresh();
    // busy and turnStarted are left alone, so the elapsed time still counts from the prompt that
    // began the turn.
    return send(promptKind(text), {{"text", text}, {"amend", true}});
  }
  if (!bridge) {
    script->addNotice("Not connected yet — your prompt was not sent. Ctrl+R retries.", "warn");
    refresh();
    return Cmd::none();
  }
  rememberHistory(text);
  script->addUser(text);
  // Text starting with a slash is sent without marking a turn, so taskItems shows no turn row for
  // it. The empty check above guarantees text[0] exists.
  if (text[0] != '/') {
    busy = true;
    turnStarted = now();
  }
  refresh();
  return send(promptKind(text), {{"text", text}});
}

std::vector<core::ListItem> Model::taskItems() const {
  std::vector<core::ListItem> rows;
  rows.reserve(agents.size() + 1);
  if (busy) {
    core::ListItem turn;
    turn.ID = "turn";
    // With turns at 4 the label reads "Turn 5"; at the type's maximum the number stays put, since
    // adding one would overflow.
    turn.Label = "Turn " + std::to_string(turns < std::numeric_limits<long long>::max() ? turns + 1 : turns);
    const double secs = std::chrono::duration<double>(now() - turnStarted).count();
    turn.Detail =
        (activeJob.empty() ? std::string("running") : activeJob) + " · " + compactDuration(secs) + " elapsed";
    turn.Active = true;
    rows.push_back(std::move(turn));
  }
  for (const auto& [name, on] : agents) {
    (void)on;
    core::ListItem row;
    row.ID = name;
    row.Label = name;
    row.Detail = "subagent running";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace ui
