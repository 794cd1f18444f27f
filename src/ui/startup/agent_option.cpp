/*
 * Builds the command that runs an agent through korvane-acp, and packs a command's words into one
 * string joined by 0x1F.
 */
#include "ui/startup/agent_option.h"

#include <unistd.h>

#include "core/process.h"
#include "ui/base/words.h"

namespace ui {

std::string acpProgram(std::string_view selfExe) {
  if (const auto slash = selfExe.rfind('/'); slash != std::string_view::npos) {
    // The slash is kept, so `/opt/bin/x` gives `/opt/bin/korvane-acp`.
    std::string beside = std::string(selfExe.substr(0, slash + 1)) + "korvane-acp";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  if (auto found = core::lookPath("korvane-acp")) return *found;
  return "korvane-acp";
}

core::Result<std::vector<std::string>> agentRuntimeCommand(std::string_view agentLine, std::string_view acp) {
  auto words = splitWords(agentLine);
  if (!words) return core::fail("it has " + words.error().text);
  if (words->empty()) return core::fail("it is empty");
  std::vector<std::string> cmd{std::string(acp), "--"};
  for (auto& w : *words) {
    // runtimeCmdValue joins words with this character and escapes nothing, so a word holding it
    // could not be told from two words.
    if (w.find('\x1f') != std::string::npos) return core::fail("it holds the character 0x1F");
    cmd.push_back(std::move(w));
  }
  return cmd;
}

std::string runtimeCmdValue(const std::vector<std::string>& words) {
  std::string v;
  for (const auto& w : words) {
    if (!v.empty()) v += '\x1f';
    v += w;
  }
  return v;
}

}  // namespace ui
