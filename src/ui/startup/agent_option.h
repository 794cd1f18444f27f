#pragma once
// -agent 'COMMAND ARGS' (and KORVANE_AGENT): the runtime becomes korvane-acp, which drives an
// agent speaking the Agent Client Protocol. The surface itself never speaks it; it only picks
// the runtime command.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ui {

// korvane-acp beside the running program when it is there (an install puts both in one
// folder), else the one on $PATH, else the bare name.
std::string acpProgram(std::string_view selfExe);

// The runtime command for an agent command line: `acp`, "--", then the line's words, split as
// a shell would (never run through one). Errors: "it has <why>" for a line the splitter refuses,
// "it is empty", "it holds the character 0x1F" (the separator of KORVANE_RUNTIME_CMD).
core::Result<std::vector<std::string>> agentRuntimeCommand(std::string_view agentLine, std::string_view acp);

// The words joined as KORVANE_RUNTIME_CMD holds them.
std::string runtimeCmdValue(const std::vector<std::string>& words);

}  // namespace ui
