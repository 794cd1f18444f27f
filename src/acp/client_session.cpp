// What a session starts with: the user's MCP servers, read at each start of the agent and
// passed to session/new and session/load as far as the agent can take them.
#include "acp/client.h"

namespace acp {

// False when the file cannot be used: the start fails with one error that says why.
bool Client::loadMcpServers() {
  auto servers = loadMcpConfig(mcpConfigPath());
  if (!servers) {
    failStart("The MCP servers file cannot be used: " + servers.error().text);
    return false;
  }
  mcpConfig_ = std::move(*servers);
  mcpServers_ = Json::array();
  return true;
}

void Client::chooseMcpServers() {
  McpChoice choice = mcpForAgent(mcpConfig_, field(agentCaps_, "mcpCapabilities"));
  mcpServers_ = std::move(choice.servers);
  if (choice.leftOut.empty()) return;
  std::string names;
  for (const auto& n : choice.leftOut) names += (names.empty() ? "" : ", ") + n;
  notice("The agent cannot take MCP servers over HTTP or SSE; left out: " + names + ".", "warn");
}

void Client::newSession() {
  handshakeRequest("session/new", Json{{"cwd", fs_->root()}, {"mcpServers", mcpServers_}}, Ask::NewSession);
}

}  // namespace acp
