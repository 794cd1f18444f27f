#pragma once
// Copying text to the user's clipboard: through a clipboard program, or through the terminal
// itself with OSC 52 (which also reaches the user's desktop over SSH and inside tmux).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "ui/base/settings.h"

namespace ui {

// The longest base64 payload sent in one OSC 52 sequence. Several common terminals drop a
// longer one without a word (100,000 bytes is where the strictest ones stop), so a longer
// text is refused with an error instead.
inline constexpr std::size_t kOsc52MaxBase64 = 100000;
// The longest text that fits: every 3 bytes take 4 in base64.
inline constexpr std::size_t kOsc52MaxText = kOsc52MaxBase64 / 4 * 3;

// Standard base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// ESC ] 52 ; c ; <base64> BEL for `text`; an error when the text is over kOsc52MaxText.
core::Result<std::string> osc52Sequence(std::string_view text);

// The ways tried, in order.
enum class ClipboardRoute {
  Program,              // a clipboard program only
  ProgramThenTerminal,  // a clipboard program; when none succeeds, the terminal
  TerminalThenProgram,  // the terminal; when it cannot carry the text, a clipboard program
  Terminal,             // the terminal only
};
ClipboardRoute clipboardRoute(ClipboardMode mode, bool remote);

// How a copy went: `err` when it failed; `terminal` holds the OSC 52 sequence to write when
// the copy goes through the terminal (the write itself cannot be confirmed).
struct ClipboardResult {
  std::optional<core::Error> err;
  std::string terminal;
};

// Copies `text` along `route`; `program` pipes it into a clipboard program (writeClipboard).
ClipboardResult copyText(const std::string& text, ClipboardRoute route,
                         const std::function<std::optional<core::Error>(const std::string&)>& program);

}  // namespace ui
