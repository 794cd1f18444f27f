#pragma once
// What start-up hands to the session: the command line's choices and the terminal size the
// environment asked for.
#include <optional>
#include <string>

#include "tui/messages.h"
#include "ui/base/settings.h"

namespace ui {

// The version text the hello frame carries. Start-up sets it to the surface version before
// the model is built; it stays "dev" in tests and tools that never do.
inline std::string version = "dev";

struct Options {
  std::string workspace;      // folder the runtime works in (absolute after start-up)
  std::string model;          // route label override from the command line; kept, not read
  std::string initialPrompt;  // submitted once the first runtime is ready
  // Initial window size from COLUMNS and LINES; absent means the terminal is measured.
  std::optional<tui::WindowSizeMsg> initialSize;
  // The terminal extras' settings (clipboard, mouse, notifications, editor).
  Settings settings{};
};

}  // namespace ui
