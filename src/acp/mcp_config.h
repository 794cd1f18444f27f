#pragma once
// The MCP servers a user keeps for every agent, in the file MCP clients share:
//   {"mcpServers": {"NAME": {"command": "...", "args": [...], "env": {...}}}}
// or, for a server reached over the network, {"url": "...", "headers": {...}} with "type"
// "sse" for an SSE server (HTTP otherwise). They go to the agent in session/new and
// session/load in ACP's form. Values (env, headers) may hold secrets: no message quotes them.
#include <string>
#include <string_view>
#include <vector>

#include "acp/json.h"
#include "core/error.h"

namespace acp {

// A file larger than this is not an MCP servers file.
inline constexpr std::size_t kMaxMcpConfigBytes = 1024 * 1024;

struct McpServer {
  enum class Transport { Stdio, Http, Sse };
  std::string name;
  Transport transport = Transport::Stdio;
  Json acp;  // the McpServer value ACP takes
};

// The servers of the file's text, in the file's order; an error names the server and the
// field at fault ("server \"git\": \"args\" must be a list of strings").
core::Result<std::vector<McpServer>> parseMcpConfig(std::string_view text);

// Which file holds the servers: KORVANE_MCP_CONFIG when set (it must exist), else
// $XDG_CONFIG_HOME/korvane/mcp.json (~/.config when unset) when that exists; empty for none.
struct McpConfigPath {
  std::string path;
  bool named = false;  // by KORVANE_MCP_CONFIG: a missing file is an error
};
McpConfigPath mcpConfigPath();

// The servers of the file (none when there is no file). Only a regular file is read, without
// blocking, up to kMaxMcpConfigBytes. Errors start with the file's path.
core::Result<std::vector<McpServer>> loadMcpConfig(const McpConfigPath& where);

// What the agent can take (stdio always; HTTP and SSE as its mcpCapabilities say), and the
// names of those left out.
struct McpChoice {
  Json servers = Json::array();
  std::vector<std::string> leftOut;
};
McpChoice mcpForAgent(const std::vector<McpServer>& servers, const Json& mcpCapabilities);

}  // namespace acp
