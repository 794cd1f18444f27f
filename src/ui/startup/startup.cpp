/*
 * Takes the program from its arguments to the exit status. parseCommandLine fills a CommandLine or
 * gives the status to exit with. runStartup then answers a version request, puts the agent's
 * command in the environment, runs the boot phase, gathers the Options, runs the surface and
 * releases the session lock. Each hook that is set replaces the real step or stream, so the same
 * sequence can run without a terminal or an update.
 */
#include "ui/startup/startup.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/protocol.h"
#include "ui/startup/agent_option.h"
#include "ui/startup/session_lock.h"
#include "ui/startup/surface.h"

namespace ui {

namespace {

struct OptionHelp {
  const char* name;
  const char* value;  // nullptr for on/off options
  const char* help;
};

// Feeds the help text alone; parsing goes by kLongOptions, so an option has to be entered in both
// tables.
constexpr OptionHelp kOptionHelp[] = {
    {"agent", "command", "run this ACP agent through korvane-acp (wins over KORVANE_RUNTIME_CMD)"},
    {"boot-only", nullptr, "run the install/update phase and exit"},
    {"model", "text", "route label override; empty means ask the runtime"},
    {"prompt", "text", "submit this prompt as soon as the session is ready"},
    {"version", nullptr, "print the surface version and exit"},
    {"workspace", "text", "workspace root (default: current directory)"},
};

// Option ids for getopt_long, above every character.
constexpr int kHelp = 1000;
constexpr int kVersion = 1001;
constexpr int kWorkspace = 1002;
constexpr int kModel = 1003;
constexpr int kPrompt = 1004;
constexpr int kBootOnly = 1005;
constexpr int kAgent = 1006;

// "h" stands here as a long option because the short-option string passed to getopt holds no
// letters. With optional_argument a value counts only after "=": in "-version false" the second
// word is not taken as the value.
const struct option kLongOptions[] = {
    {"h", no_argument, nullptr, kHelp},
    {"help", no_argument, nullptr, kHelp},
    {"version", optional_argument, nullptr, kVersion},
    {"workspace", required_argument, nullptr, kWorkspace},
    {"model", required_argument, nullptr, kModel},
    {"prompt", required_argument, nullptr, kPrompt},
    {"boot-only", optional_argument, nullptr, kBootOnly},
    {"agent", required_argument, nullptr, kAgent},
    {nullptr, 0, nullptr, 0},
};

// An empty sink means the real stream, so callers pass hooks.err on without testing it.
void emit(const core::TextSink& sink, std::string_view text) {
  if (sink) {
    sink(text);
  } else {
    core::writeStderr(text);
  }
}

void emitOut(const core::TextSink& sink, std::string_view text) {
  if (sink) {
    sink(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string lowerTrimmed(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlanks);
  std::string out(s.substr(first, last - first + 1));
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 0x7F may
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Why an option was refused, from the argument that held it.
std::string optionMistake(std::string_view arg, bool missingValue) {
  if (missingValue) return "korvane-tui: option needs a value: " + std::string(arg) + "\n";
  return "korvane-tui: unknown option: " + std::string(arg) + "\n";
}

// An on/off option is on by itself; "=value" sets it with the usual boolean spellings.
std::optional<bool> onOffValue(const char* value) {
  if (value == nullptr) return true;
  static constexpr std::string_view kOn[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kOff[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto v : kOn) {
    if (v == value) return true;
  }
  for (auto v : kOff) {
    if (v == value) return false;
  }
  // No value tells the caller to refuse the spelling. "yes" ends here, although truthy accepts it.
  return std::nullopt;
}

// Takes a whole decimal number that fits an int, and leaves `out` untouched otherwise. "80x" fails
// because strtol stops at the x.
bool parseInt(std::string_view text, long& out) {
  if (text.empty()) return false;
  std::string s(text);
  // strtol sets errno on overflow but does not clear it on success, so an old error would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v > INT_MAX || v < INT_MIN) return false;
  out = v;
  return true;
}

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string usage() {
  std::string text = "usage: korvane-tui [options]\n\n";
  for (const auto& o : kOptionHelp) {
    std::string left = std::string("  -") + o.name;
    if (o.value) left += std::string(" ") + o.value;
    // Pads the left part to 20 columns: "  -boot-only" is 12 long and gets 8 blanks. The -h line
    // below is spaced by hand to the same column.
    if (left.size() < 20) left.append(20 - left.size(), ' ');
    text += left + o.help + "\n";
  }
  text += "  -h, -help         show this help and exit\n";
  text += "\nOptions take one or two dashes; a value follows as the next argument or after \"=\".\n";
  text += "An on/off option alone turns it on; \"=true\" or \"=false\" sets it either way.\n";
  return text;
}

// The error value is an exit status: 0 once help was shown, 2 after a mistake. Parsing ends at the
// first of either, and an option given twice keeps its last value.
std::expected<CommandLine, int> parseCommandLine(int argc, char** argv, const core::TextSink& err) {
  CommandLine line;
  optind = 0;  // glibc: start over, also forgetting any half-read cluster of a previous parse
  opterr = 0;
  for (;;) {
    // getopt moves optind on, so the index of the argument about to be read is kept for the error
    // message. Zero stands for a fresh start, which begins at argv[1].
    int at = optind == 0 ? 1 : optind;
    // "+" stops at the first word that is not an option instead of reordering argv; ":" makes a
    // missing value come back as ':' rather than '?'.
    int c = getopt_long_only(argc, argv, "+:", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case kHelp:
        emit(err, usage());
        return std::unexpected(0);
      case kVersion:
      case kBootOnly: {
        auto on = onOffValue(optarg);
        if (!on) {
          const char* name = c == kVersion ? "-version" : "-boot-only";
          // optarg is not null here, since onOffValue reads null as on.
          emit(err, "korvane-tui: invalid value \"" + std::string(optarg) + "\" for " + name +
                        ": an on/off option takes true or false\n");
          emit(err, usage());
          return std::unexpected(2);
        }
        (c == kVersion ? line.version : line.bootOnly) = *on;
        break;
      }
      case kWorkspace:
        line.workspace = optarg;
        break;
      case kModel:
        line.model = optarg;
        break;
      case kPrompt:
        line.prompt = optarg;
        break;
      case kAgent:
        // An empty value still counts as given: "-agent=" keeps runStartup from falling back to
        // KORVANE_AGENT.
        line.agent = optarg;
        break;
      default: {
        std::string_view arg = at < argc ? argv[at] : "";
        emit(err, optionMistake(arg, c == ':'));
        emit(err, usage());
        return std::unexpected(2);
      }
    }
  }
  return line;
}

bool truthy(std::string_view text) {
  std::string t = lowerTrimmed(text);
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

// Works on the text of the path: links are not followed and the folder need not exist. From
// /home/u, "a/../b/" becomes /home/u/b. If the current folder cannot be read, an empty value gives
// an empty result and a relative one comes back as it was.
std::string resolveWorkspace(std::string_view value) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string path(value);
  if (path.empty()) {
    fs::path cwd = fs::current_path(ec);
    if (ec) return {};
    path = cwd.string();
  }
  fs::path p(path);
  if (p.is_relative()) {
    fs::path cwd = fs::current_path(ec);
    if (ec) return path;
    p = cwd / p;
  }
  // Normalizing keeps a trailing slash, so it is cut off afterwards, except from "/" itself.
  std::string clean = p.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// Both values must be usable: "80" and "24" give 80 by 24, while "80" and an empty string give
// nothing. parseInt has checked the int range, so the casts lose nothing.
std::optional<tui::WindowSizeMsg> initialSize(std::string_view columns, std::string_view lines) {
  long cols = 0, rows = 0;
  if (!parseInt(columns, cols) || !parseInt(lines, rows)) return std::nullopt;
  if (cols <= 0 || rows <= 0) return std::nullopt;  // no terminal is that size
  return tui::WindowSizeMsg{static_cast<int>(cols), static_cast<int>(rows)};
}

// Returns the parser's status, 2 for an unusable agent command, 1 for a failed boot-only run, 0
// after the version text or a finished boot-only run, and otherwise what the surface returned.
int runStartup(int argc, char** argv, const StartupHooks& hooks) {
  auto env = [&](const char* name) { return hooks.env ? hooks.env(name) : processEnv(name); };

  auto parsed = parseCommandLine(argc, argv, hooks.err);
  if (!parsed) return parsed.error();
  const CommandLine& line = *parsed;

  if (line.version) {
    emitOut(hooks.out, "korvane-tui " + std::string(kSurfaceVersion) + "\n");
    return 0;
  }

  // -agent (else KORVANE_AGENT) puts korvane-acp in front of the agent as the runtime.
  if (const std::string agent = line.agent ? *line.agent : env("KORVANE_AGENT"); !agent.empty()) {
    std::string self(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    // readlink writes no terminator and returns the length, so the buffer is cut to it. On failure
    // the path becomes empty and acpProgram searches $PATH.
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    auto cmd = agentRuntimeCommand(agent, acpProgram(self));
    if (!cmd) {
      emit(hooks.err, "korvane-tui: the agent command " + core::quote(agent) +
                          " cannot be used: " + cmd.error().text + "\n");
      return 2;
    }
    if (hooks.runtimeCmd)
      hooks.runtimeCmd(runtimeCmdValue(*cmd));
    else
      ::setenv("KORVANE_RUNTIME_CMD", runtimeCmdValue(*cmd).c_str(), 1);
  }

  std::string workspace = resolveWorkspace(line.workspace);

  auto boot = [&]() -> core::Status {
    if (hooks.bootPhase) return hooks.bootPhase();
    return core::runBootPhase(core::readBootSettings(env), kSurfaceVersion);
  };

  // Comes before the KORVANE_BOOT_SKIP test, so an explicit request runs the phase even when that
  // variable is set.
  if (line.bootOnly) {
    if (auto st = boot(); !st) {
      emit(hooks.err, "korvane: " + st.error().text + "\n");
      return 1;
    }
    return 0;
  }

  if (!truthy(env("KORVANE_BOOT_SKIP"))) {
    // A failure here is only reported, unlike under -boot-only, and the session still opens.
    if (auto st = boot(); !st) {
      emit(hooks.err, "korvane: the update step did not finish: " + st.error().text + "\n");
      emit(hooks.err, "korvane: continuing on the installed version.\n");
    }
  }

  version = std::string(kSurfaceVersion);

  Options options;
  options.workspace = workspace;
  options.model = line.model;
  options.initialPrompt = line.prompt;
  std::string columns = env("COLUMNS"), lines = env("LINES");
  options.initialSize = initialSize(columns, lines);
  options.settings = readSettings(env);

  // Prepared before the surface runs and called after it returns, whatever the status.
  const auto releaseLock = sessionLockRelease(workspace);

  int status = hooks.surface ? hooks.surface(options) : runSurface(options);
  if (hooks.releaseLock) {
    hooks.releaseLock(workspace);
  } else {
    releaseLock();
  }
  return status;
}

}  // namespace ui
