#pragma once
// The program's actions in one table (keymap/actions.cpp): each action's keys, its slash
// command, the chip or header label that runs it and its row in the help overlay; its handler,
// which runs the model's, is actions/table.cpp's (Model::runAction).
// The key dispatch, the slash commands, the rail chips, the header clicks and the help overlay
// all read it, so a key and its help row cannot drift apart. Keys that only mean something
// inside one feature (an overlay's list keys, the find prompt, the composer's editing keys)
// stay with that feature.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// When the key dispatch looks at an action's keys.
enum class KeyStage {
  First,     // before anything else, even before a pending quit is disarmed
  Anywhere,  // over the recovery panel and the overlays too
  Screen,    // the main screen, once no overlay, search row or mention list took the key
};

// How a slash command of the action is carried out.
enum class SlashRule {
  Remembered,   // by the surface, and the line goes into the prompt history
  Forgotten,    // by the surface, and the line is not kept
  LocalPicker,  // typed alone to a runtime that asks for it in its ready frame; else forwarded
};

// What reached an action.
enum class ActionFrom { Key, Slash, Chip, Header };

struct ActionInfo {
  std::string_view id{};                   // also the id of its rail chip or header zone
  std::array<std::string_view, 3> keys{};  // key names as the dispatch names them
  KeyStage stage = KeyStage::Screen;
  std::array<std::string_view, 2> slash{};  // command words
  SlashRule slashRule = SlashRule::Remembered;
  std::string_view helpKey{};   // the help overlay's row: the key as shown ...
  std::string_view helpText{};  // ... and what it does; both empty when the help leaves it out
  std::string_view unlisted{};  // why the help leaves it out
  // Only for a runtime that takes attachments (ready capability "attachments"): its help row
  // shows then alone, and its keys reach the prompt otherwise.
  bool attachments = false;
};

// How an action was reached: the key pressed, or the whole command line typed.
struct ActionCall {
  ActionFrom from = ActionFrom::Key;
  std::string_view key;
  std::string_view text;
};

// The table, in the help overlay's order.
std::size_t actionCount();
const ActionInfo& actionAt(std::size_t i);
const ActionInfo* actionNamed(std::string_view id);
// The action a key runs at this stage of the dispatch; null for none.
const ActionInfo* actionForKey(std::string_view key, KeyStage stage);
// The action a command line runs when `word` is its first word (lower case); null when the line
// goes to the runtime. `alone`: the line is that word only.
const ActionInfo* actionForSlash(std::string_view word, bool alone, bool localPickers);
// The key as the rail chips print it ("ctrl+t" gives "⌃T").
std::string chipKey(std::string_view key);

// One row of the help overlay's key table.
struct HelpKey {
  std::string_view key;
  std::string_view text;
};
// The rows, in the table's order; with `pickerCommands` (the runtime opens its pickers from
// slash commands) the commands and the header click follow the keys; the attachment keys'
// rows only with `attachments`.
std::vector<HelpKey> helpKeys(bool pickerCommands, bool attachments = false);

}  // namespace ui
