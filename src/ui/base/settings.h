#pragma once
// Settings of the terminal extras, read from the environment once at start: how Ctrl+Y
// copies, whether the mouse starts released, how an unfocused window is nudged, and the
// editor Ctrl+G opens. Unknown values fall back to the default.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// KORVANE_CLIPBOARD: auto (programs, then the terminal; the terminal first over SSH), osc52
// (only the terminal), program (only the clipboard programs).
enum class ClipboardMode { Auto, Osc52, Program };
// KORVANE_NOTIFY: auto (bell and a desktop notification), bell (the bell alone), off.
enum class NotifyMode { Auto, Bell, Off };
// KORVANE_BACKGROUND: auto (paint the sheet's own dark background once the terminal reports a
// light one), paint (always), terminal (never: the terminal's background shows through).
enum class BackgroundMode { Auto, Paint, Terminal };
// KORVANE_MARKDOWN: auto (replies drawn as Markdown when the runtime says it sends Markdown),
// on, off.
enum class MarkdownMode { Auto, On, Off };

struct Settings {
  ClipboardMode clipboard = ClipboardMode::Auto;
  // SSH_CONNECTION or SSH_TTY is set: a clipboard program here writes the server's clipboard.
  bool remote = false;
  // KORVANE_MOUSE=off: the surface starts with mouse reporting off.
  bool mouseReleased = false;
  NotifyMode notify = NotifyMode::Auto;
  // The terminal takes desktop notifications as OSC 777 rather than OSC 9.
  bool osc777 = false;
  BackgroundMode background = BackgroundMode::Auto;
  // $VISUAL, else $EDITOR (the first that is not blank), else "vi"; split into words later.
  std::string editor = "vi";
  MarkdownMode markdown = MarkdownMode::Auto;
  // Where prompt histories are kept between runs ($XDG_STATE_HOME or ~/.local/state, then
  // korvane/history); empty with KORVANE_HISTORY=off, and then nothing is kept.
  std::string historyDir;
  // What COLORFGBG says of the terminal's background (light or not), for terminals that never
  // answer the background colour query; unset when it says nothing usable.
  std::optional<bool> lightBackground;
};

// The background that COLORFGBG ("fg;bg" or "fg;x;bg", colour indexes) names: its last field
// 7 or 9-15 is light, 0-6 or 8 dark; anything else ("default", none) is unknown.
std::optional<bool> colorFgBgLight(std::string_view value);

// `env(name)` gives a variable's value, empty when unset.
Settings readSettings(const std::function<std::string(const char*)>& env);

}  // namespace ui
