#pragma once
// Messages the platform layer delivers to an application's Update.
#include <cstdint>
#include <string>

namespace tui {

// A key press. `name` is the keystroke name: lower case, modifiers joined with "+" in the
// order ctrl, alt, shift ("ctrl+c", "alt+enter", "shift+tab", "ctrl+alt+x"); named keys are
// "enter", "tab", "backspace", "delete", "esc", "space", "up", "down", "left", "right",
// "home", "end", "pgup", "pgdown", "insert", "f1".."f12". A printable key's name is its text
// ("a", "A", "日", "é"), with modifiers prefixed when held ("alt+a").
// `text` is what the key types: the grapheme for printable keys, " " for space, empty for
// keys that type nothing.
struct KeyMsg {
  std::string name;
  std::string text;
  // Keys of this name that came in the same read() as this one: a person types one at a time,
  // while a terminal that turns a wheel turn into keys sends them all at once.
  int burst = 1;
};

enum class MouseButton { None, Left, Middle, Right, WheelUp, WheelDown, WheelLeft, WheelRight };
enum class MouseAction { Press, Release, Motion };

// A pointer event in 0-based cells (column x, row y).
struct MouseMsg {
  int x = 0;
  int y = 0;
  MouseButton button = MouseButton::None;
  MouseAction action = MouseAction::Press;
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

// A bracketed paste, line breaks normalised to "\n".
struct PasteMsg {
  std::string text;
};

// The terminal's reply to the background-colour query (OSC 11), 8 bits per channel.
struct BackgroundColorMsg {
  uint8_t r = 0, g = 0, b = 0;
};

// The terminal's reply to the keyboard-protocol query (CSI ? flags u).
struct KeyboardProtocolMsg {
  int flags = 0;
};

// The terminal's reply to a private-mode query (DECRQM): `state` 1 set, 2 reset, 3 always
// set, 4 always reset, 0 unknown to the terminal.
struct ModeReportMsg {
  int mode = 0;
  int state = 0;
};

// The terminal window gained or lost focus (focus reporting, mode 1004). A terminal that
// never reports sends none of these.
struct FocusMsg {
  bool focused = true;
};

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

}  // namespace tui
