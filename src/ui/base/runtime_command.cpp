/*
 * Takes the program and arguments core::runtimeArgv gives for a workspace and either joins them
 * into one shell-quoted line or checks the program's base name for the ACP driver.
 */
#include "ui/base/runtime_command.h"

#include "core/bridge.h"

namespace ui {

namespace {

std::string shellWord(const std::string& w) {
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                        "-_./=:,+@%") == std::string::npos)
    return w;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and reopens them:
  // it's becomes 'it'\''s'.
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string runtimeCommandText(std::string_view workspace) {
  const core::RuntimeCommand rc = core::runtimeArgv(workspace);
  std::string line = shellWord(rc.program);
  for (const auto& a : rc.args) line += " " + shellWord(a);
  return line;
}

bool drivesAgent(std::string_view workspace) {
  const std::string program = core::runtimeArgv(workspace).program;
  const auto slash = program.rfind('/');
  return (slash == std::string::npos ? program : program.substr(slash + 1)) == "korvane-acp";
}

}  // namespace ui
