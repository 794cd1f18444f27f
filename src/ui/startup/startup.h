#pragma once
// Start-up: the command line, the workspace, the boot phase and the hand-over to the
// full-screen surface. main() only calls runStartup; everything here can be driven by tests
// through StartupHooks.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/boot.h"
#include "core/boot_phase.h"
#include "core/error.h"
#include "tui/messages.h"
#include "ui/base/options.h"

namespace ui {

// The surface version, fixed at build time.
inline constexpr std::string_view kSurfaceVersion = "3.15.5";

struct CommandLine {
  bool version = false;
  bool bootOnly = false;
  std::string workspace;
  std::string model;
  std::string prompt;
  std::optional<std::string> agent{};  // -agent, even when given empty
};

// The options and their help texts, one per line, for -h and for mistakes.
std::string usage();

// Options take one or two dashes and a value as the next argument or after "=". An on/off
// option alone is on; after "=" it takes 1, t, T, TRUE, true, True or 0, f, F, FALSE, false,
// False, and any other value is a mistake. The first
// argument that is not an option ends them; the rest is ignored. On -h/-help the usage goes to
// `err` and the result is exit status 0; on a mistake a one-line reason and the usage go to
// `err` and the result is 2.
std::expected<CommandLine, int> parseCommandLine(int argc, char** argv, const core::TextSink& err);

// True exactly for "1", "on", "yes", "true", in any case, blanks around ignored.
bool truthy(std::string_view text);

// The -workspace value, or the current folder when empty, made absolute and cleaned. A value
// that cannot be made absolute is kept as it was.
std::string resolveWorkspace(std::string_view value);

// The window size COLUMNS and LINES ask for: both set, both whole positive numbers.
std::optional<tui::WindowSizeMsg> initialSize(std::string_view columns, std::string_view lines);

// What start-up calls out to; an empty member means the real thing.
struct StartupHooks {
  core::EnvLookup env;                                            // environment lookups
  core::TextSink out;                                             // standard output (the version line)
  core::TextSink err;                                             // standard error
  std::function<core::Status()> bootPhase;                        // the boot phase
  std::function<int(const Options&)> surface;                     // the full-screen session
  std::function<void(const std::string& workspace)> releaseLock;  // drops our session lock
  std::function<void(const std::string& value)> runtimeCmd;       // sets KORVANE_RUNTIME_CMD
};

// The whole start-up; returns the process exit status.
int runStartup(int argc, char** argv, const StartupHooks& hooks = {});

}  // namespace ui
