#pragma once
// The runtime command the bridge runs for a workspace, as the surface talks about it.
#include <string>
#include <string_view>

namespace ui {

// The command line, its words quoted as a shell would need them ("python3 -m korvane --pipe").
std::string runtimeCommandText(std::string_view workspace);

// The runtime is korvane-acp, which drives an ACP agent: its agent starts after it does.
bool drivesAgent(std::string_view workspace);

}  // namespace ui
