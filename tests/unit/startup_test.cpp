// Start-up: the command line, the workspace, the window size and the order of the steps,
// driven through hooks instead of a real boot phase and surface.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ui/base/options.h"
#include "ui/startup/startup.h"

namespace fs = std::filesystem;

namespace {

// argv for the parser: owns its strings, with the program name in front.
struct Args {
  // The strings must be complete before any pointer is taken: inserting the program name moves the
  // others, and pointers collected earlier would dangle. The closing null follows the C rule that
  // argv[argc] is null, so {"-version"} gives two strings and three pointers.
  explicit Args(std::vector<std::string> a) : strings(std::move(a)) {
    strings.insert(strings.begin(), "korvane-tui");
    for (auto& s : strings) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> strings;
  std::vector<char*> ptrs;
};

// Records what start-up did through its hooks.
struct StartupRun {
  std::map<std::string, std::string> env;
  // bootResult and surfaceStatus are set before start(): the hooks return them in place of a real
  // outcome.
  core::Status bootResult;
  int surfaceStatus = 0;

  std::string out, err;
  int boots = 0;
  std::vector<ui::Options> surfaces;
  std::vector<std::string> releases;
  // One log for the boot, surface and release hooks, so a test can check their sequence and also
  // that a step did not happen. The runtimeCmd hook writes only to runtimeCmds and does not show
  // up here.
  std::vector<std::string> order;
  std::vector<std::string> runtimeCmds;

  // Runs start-up once and returns its exit status. The hooks append to the fields above and
  // nothing is cleared between runs, so a test that starts twice uses a second StartupRun. The
  // Args object lives until runStartup returns, which keeps the argv pointers valid for the whole
  // call.
  int start(std::vector<std::string> args) {
    Args a(std::move(args));
    ui::StartupHooks h;
    h.env = [this](const char* n) {
      auto it = env.find(n);
      return it == env.end() ? std::string() : it->second;
    };
    h.out = [this](std::string_view s) { out += s; };
    h.err = [this](std::string_view s) { err += s; };
    h.bootPhase = [this] {
      ++boots;
      order.push_back("boot");
      return bootResult;
    };
    h.surface = [this](const ui::Options& o) {
      surfaces.push_back(o);
      order.push_back("surface");
      return surfaceStatus;
    };
    h.releaseLock = [this](const std::string& ws) {
      releases.push_back(ws);
      order.push_back("release");
    };
    h.runtimeCmd = [this](const std::string& v) { runtimeCmds.push_back(v); };
    return ui::runStartup(a.argc(), a.argv(), h);
  }
};

}  // namespace

// Blanks around the word and its case are ignored, but the word itself has to be 1, on, yes or
// true in full: " Yes " counts, while "y" and "yes please" do not. The BootSkip test expects the
// same spellings of KORVANE_BOOT_SKIP.
TEST(Truthy, Table) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"1", true}, {"on", true}, {"yes", true}, {"true", true},     {" Yes ", true}, {"\tTRUE\n", true},
      {"", false}, {"y", false}, {"0", false},  {"enabled", false}, {"off", false},  {"yes please", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::truthy(c.text), c.want);
  }
}

// The want column lists version, bootOnly, workspace, model and prompt in that order. A value
// option takes what follows the first "=", so --prompt=a=b gives a=b, or else the next argument
// even if it starts with a dash. An on/off option leaves the next argument alone: in -boot-only
// false the false is a positional, which ends the options with the switch still on.
TEST(CommandLine, Parses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ui::CommandLine want;
  } cases[] = {
      {"nothing", {}, {}},
      {"one dash, value next",
       {"-workspace", "/w", "-model", "m", "-prompt", "hi there"},
       {false, false, "/w", "m", "hi there"}},
      {"two dashes and =", {"--workspace=/w", "--boot-only", "--prompt=a=b"}, {false, true, "/w", "", "a=b"}},
      {"empty value", {"-model="}, {}},
      {"first positional ends the options", {"-boot-only", "extra", "-version"}, {false, true, "", "", ""}},
      {"double dash ends the options", {"--", "-version"}, {}},
      {"value that looks like an option", {"-prompt", "-version"}, {false, false, "", "", "-version"}},
      {"version", {"-version", "-boot-only"}, {true, true, "", "", ""}},
      {"on/off set after =", {"-version=true", "--boot-only=1"}, {true, true, "", "", ""}},
      {"on/off cleared after =", {"-version=false", "-boot-only=0"}, {}},
      {"the last setting wins",
       {"-boot-only", "-boot-only=F", "-version=f", "-version=T"},
       {true, false, "", "", ""}},
      {"an on/off option takes no next argument", {"-boot-only", "false"}, {false, true, "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args a(c.args);
    std::string err;
    auto got = ui::parseCommandLine(a.argc(), a.argv(), [&](std::string_view s) { err += s; });
    ASSERT_TRUE(got) << err;
    EXPECT_EQ(got->version, c.want.version);
    EXPECT_EQ(got->bootOnly, c.want.bootOnly);
    EXPECT_EQ(got->workspace, c.want.workspace);
    EXPECT_EQ(got->model, c.want.model);
    EXPECT_EQ(got->prompt, c.want.prompt);
    EXPECT_EQ(err, "");
  }
}

// The boolean spellings an on/off option accepts after "=", and some it refuses.
TEST(CommandLine, OnOffValues) {
  struct Case {
    const char* value;
    int want;  // 1 on, 0 off, -1 refused with the usage and status 2
  } cases[] = {
      {"1", 1},     {"t", 1}, {"T", 1},      {"TRUE", 1},  {"true", 1},  {"True", 1}, {"0", 0},
      {"f", 0},     {"F", 0}, {"FALSE", 0},  {"false", 0}, {"False", 0}, {"yes", -1}, {"on", -1},
      {"tRUE", -1}, {"", -1}, {" true", -1}, {"2", -1},    {"no", -1},   {"off", -1}, {"falsey", -1},
  };
  for (const char* option : {"-version", "--boot-only"}) {
    for (const auto& c : cases) {
      // An empty value makes "-version=", which is not the same as a bare -version: the bare
      // option switches on, the one with "=" and nothing behind it is refused.
      const std::string arg = std::string(option) + "=" + c.value;
      SCOPED_TRACE(arg);
      Args a({arg});
      std::string err;
      auto got = ui::parseCommandLine(a.argc(), a.argv(), [&](std::string_view s) { err += s; });
      if (c.want < 0) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), 2);
        EXPECT_TRUE(err.ends_with(ui::usage())) << err;
        continue;
      }
      ASSERT_TRUE(got) << err;
      EXPECT_EQ(std::string(option) == "-version" ? got->version : got->bootOnly, c.want == 1);
      EXPECT_EQ(err, "");
    }
  }
}

// Help and mistakes both come back as the error side of the result, and the number tells them
// apart: 0 for -h and --help, 2 for a mistake. Parsing stops at the first mistake, so -boot-only
// -x -version reports -x and the version option after it has no effect.
TEST(CommandLine, HelpAndMistakesPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // empty: the usage comes first
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-bogus"}, 2, "korvane-tui: unknown option: -bogus"},
      {{"--workspace"}, 2, "korvane-tui: option needs a value: --workspace"},
      {{"-version=yes"},
       2,
       "korvane-tui: invalid value \"yes\" for -version: an on/off option takes true or false"},
      {{"--boot-only="},
       2,
       "korvane-tui: invalid value \"\" for -boot-only: an on/off option takes true or false"},
      {{"-h=true"}, 2, "korvane-tui: unknown option: -h=true"},
      {{"-boot-only", "-x", "-version"}, 2, "korvane-tui: unknown option: -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Args a(c.args);
    std::string err;
    auto got = ui::parseCommandLine(a.argc(), a.argv(), [&](std::string_view s) { err += s; });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.status);
    std::string want = c.firstLine.empty() ? ui::usage() : c.firstLine + "\n" + ui::usage();
    EXPECT_EQ(err, want);
  }
  for (const char* help :
       {"print the surface version and exit", "workspace root (default: current directory)",
        "route label override; empty means ask the runtime",
        "submit this prompt as soon as the session is ready", "run the install/update phase and exit"}) {
    EXPECT_NE(ui::usage().find(help), std::string::npos) << help;
  }
}

// Both values must be whole positive numbers, otherwise there is no size at all rather than half
// of one: 120 with an empty LINES gives none, and so does "40x" with its trailing letter.
// 99999999999 does not fit a 32-bit int.
TEST(InitialSize, Table) {
  struct Case {
    const char* columns;
    const char* lines;
    int width, height;  // 0: no initial size
  } cases[] = {
      {"120", "40", 120, 40}, {"120", "", 0, 0}, {"", "40", 0, 0},   {"wide", "40", 0, 0},
      {"120", "40x", 0, 0},   {"0", "40", 0, 0}, {"-5", "40", 0, 0}, {"99999999999", "40", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.columns) + "x" + c.lines);
    auto got = ui::initialSize(c.columns, c.lines);
    if (c.width == 0) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->width, c.width);
      EXPECT_EQ(got->height, c.height);
    }
  }
}

// Relative values are joined to the current directory, then dots and a trailing slash are taken
// out. With /home/t/run as current directory, ../proj becomes /home/t/proj and sub/./x/ becomes
// /home/t/run/sub/x. The root keeps its slash, having nothing else left.
TEST(Workspace, ResolvedToACleanAbsolutePath) {
  std::string cwd = fs::current_path().string();
  struct Case {
    std::string value, want;
  } cases[] = {
      {"", cwd},
      {"../proj", fs::current_path().parent_path().string() + "/proj"},
      {"sub/./x/", cwd + "/sub/x"},
      {"/a/b/../c/", "/a/c"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ui::resolveWorkspace(c.value), c.want);
  }
}

TEST(Startup, VersionPrintsOnlyTheVersionLine) {
  StartupRun run;
  EXPECT_EQ(run.start({"-workspace", "/w", "-version", "-boot-only"}), 0);
  EXPECT_EQ(run.out, "korvane-tui 3.15.5\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.order, std::vector<std::string>{});
}

// What a whole start does with on/off options written with a value.
TEST(Startup, OnOffOptionsWithAValue) {
  // order tells which way the start went: nothing for a version or a mistake, boot alone for
  // -boot-only, all three steps for a normal start. -boot-only=false must act as if the option
  // were absent.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::vector<std::string> order;
  } cases[] = {
      {{"-version=true"}, 0, "korvane-tui 3.15.5\n", {}},
      {{"-boot-only=true"}, 0, "", {"boot"}},
      {{"-boot-only=false"}, 0, "", {"boot", "surface", "release"}},
      {{"-version=False", "-boot-only=1"}, 0, "", {"boot"}},
      {{"-version=maybe"}, 2, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    StartupRun run;
    EXPECT_EQ(run.start(c.args), c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.order, c.order);
  }
}

// With -boot-only the boot phase is the whole job, so its failure becomes exit status 1 and the
// surface and lock release do not follow. In a normal start the same failure is only reported.
TEST(Startup, BootOnly) {
  StartupRun ok;
  EXPECT_EQ(ok.start({"-boot-only"}), 0);
  EXPECT_EQ(ok.order, std::vector<std::string>{"boot"});

  StartupRun failing;
  failing.bootResult = core::fail("download: boom");
  EXPECT_EQ(failing.start({"-boot-only"}), 1);
  EXPECT_EQ(failing.err, "korvane: download: boom\n");
  EXPECT_EQ(failing.out, "");
  EXPECT_EQ(failing.order, std::vector<std::string>{"boot"});

  StartupRun skipped;  // the skip variable is for normal starts only
  skipped.env["KORVANE_BOOT_SKIP"] = "1";
  EXPECT_EQ(skipped.start({"-boot-only"}), 0);
  EXPECT_EQ(skipped.boots, 1);
}

TEST(Startup, FailingBootPhaseDoesNotStopTheStart) {
  StartupRun run;
  run.bootResult = core::fail("boom");
  EXPECT_EQ(run.start({}), 0);
  EXPECT_EQ(run.err,
            "korvane: the update step did not finish: boom\n"
            "korvane: continuing on the installed version.\n");
  EXPECT_EQ(run.order, (std::vector<std::string>{"boot", "surface", "release"}));
}

TEST(Startup, BootSkip) {
  struct Case {
    const char* value;
    int boots;
  } cases[] = {{" Yes ", 0}, {"true", 0}, {"1", 0}, {"y", 1}, {"0", 1}, {"enabled", 1}, {"", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    StartupRun run;
    run.env["KORVANE_BOOT_SKIP"] = c.value;
    EXPECT_EQ(run.start({}), 0);
    EXPECT_EQ(run.boots, c.boots);
    EXPECT_EQ(run.surfaces.size(), 1u);
  }
}

TEST(Startup, HandsTheOptionsToTheSurfaceAndReleasesTheLock) {
  StartupRun run;
  run.env = {{"KORVANE_BOOT_SKIP", "1"}, {"COLUMNS", "120"}, {"LINES", "40"}};
  // A value that differs from the expected one, so the check further down proves that start-up
  // itself sets ui::version. It is a global, which outlives this test.
  ui::version = "dev";
  EXPECT_EQ(run.start({"-workspace", "../proj", "-model", "fast", "-prompt", "fix it"}), 0);
  ASSERT_EQ(run.surfaces.size(), 1u);
  const ui::Options& o = run.surfaces[0];
  // The surface and the lock release both get the resolved path, not the "../proj" that was typed;
  // if they differed, the lock given back would not be the one of the workspace in use.
  std::string ws = fs::current_path().parent_path().string() + "/proj";
  EXPECT_EQ(o.workspace, ws);
  EXPECT_EQ(o.model, "fast");
  EXPECT_EQ(o.initialPrompt, "fix it");
  ASSERT_TRUE(o.initialSize.has_value());
  EXPECT_EQ(o.initialSize->width, 120);
  EXPECT_EQ(o.initialSize->height, 40);
  EXPECT_EQ(ui::version, "3.15.5");
  EXPECT_EQ(run.releases, std::vector<std::string>{ws});
  EXPECT_EQ(run.out, "");
}

TEST(Startup, SurfaceFailureIsTheExitStatusAndTheLockIsStillReleased) {
  StartupRun run;
  run.env["KORVANE_BOOT_SKIP"] = "1";
  run.surfaceStatus = 1;
  EXPECT_EQ(run.start({}), 1);
  EXPECT_EQ(run.order, (std::vector<std::string>{"surface", "release"}));
}

TEST(Startup, OptionMistakeStopsBeforeAnything) {
  StartupRun run;
  EXPECT_EQ(run.start({"-nope"}), 2);
  EXPECT_EQ(run.order, std::vector<std::string>{});
  EXPECT_TRUE(run.err.starts_with("korvane-tui: unknown option: -nope\nusage: korvane-tui"));
}

// -agent and KORVANE_AGENT put korvane-acp in front of the agent's words; the option wins over
// the setting, and a line the shell-word splitter refuses stops start-up with the reason.
TEST(Startup, AgentOptionChoosesTheRuntime) {
  // The runtime command is one string of words parted by the \x1f character: the korvane-acp path,
  // --, then the agent's words. From node 'my agent.mjs' --fast come three words, and the quoted
  // blank stays inside the second, which splitting on blanks would break.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* setting;  // KORVANE_AGENT
    int status;
    // A \x escape takes in all hex digits that follow, so "\x1facp-agent" would be read as one
    // oversized escape \x1fac. That is why the tail for acp-agent is written as two adjoining
    // literals.
    const char* runtimeTail;  // what follows the korvane-acp path; nullptr: KORVANE_RUNTIME_CMD untouched
    const char* err;
  } cases[] = {
      {"option",
       {"-agent", "node 'my agent.mjs' --fast"},
       "",
       0,
       "\x1f--\x1fnode\x1fmy agent.mjs\x1f--fast",
       ""},
      {"setting",
       {},
       "acp-agent",
       0,
       "\x1f--\x1f"
       "acp-agent",
       ""},
      {"the option wins", {"--agent=one"}, "two", 0, "\x1f--\x1fone", ""},
      {"an empty option turns the setting off", {"-agent="}, "two", 0, nullptr, ""},
      {"neither", {}, "", 0, nullptr, ""},
      {"unterminated quote",
       {"-agent", "node 'x"},
       "",
       2,
       nullptr,
       "korvane-tui: the agent command \"node 'x\" cannot be used: it has an unterminated single quote\n"},
      {"only blanks",
       {},
       "   ",
       2,
       nullptr,
       "korvane-tui: the agent command \"   \" cannot be used: it is empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    run.env["KORVANE_BOOT_SKIP"] = "1";
    // Set in all cases, as the env hook makes an empty setting read the same as an unset one. The
    // blanks-only case differs: it counts as a given command and is refused as empty.
    run.env["KORVANE_AGENT"] = c.setting;
    EXPECT_EQ(run.start(c.args), c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.runtimeTail == nullptr) {
      EXPECT_TRUE(run.runtimeCmds.empty());
      continue;
    }
    ASSERT_EQ(run.runtimeCmds.size(), 1u);
    const std::string& v = run.runtimeCmds[0];
    // Only the ending of the path in front is compared, so the test does not depend on the
    // directory; everything from the first separator on is compared exactly.
    const auto sep = v.find('\x1f');
    ASSERT_NE(sep, std::string::npos);
    EXPECT_TRUE(v.substr(0, sep).ends_with("korvane-acp")) << v;
    EXPECT_EQ(v.substr(sep), c.runtimeTail);
    EXPECT_EQ(run.surfaces.size(), 1u);
  }
}
