/*
 * Locates and reads a JSON file of MCP servers, checks it, and picks the servers a given agent can
 * take. mcpConfigPath() chooses the file and loadMcpConfig() reads it under a size bound;
 * parseMcpConfig() then has parseServer() turn each member into an McpServer that carries its
 * ready ACP entry. One bad server fails the whole file, with an error that names the server and
 * gains the file's path on the way up. mcpForAgent() finally splits the servers by transport and
 * the agent's capabilities.
 */
#include "acp/mcp_config.h"

#include <cstdlib>

#include "acp/bounded_read.h"
#include "acp/text.h"
#include "core/home.h"
#include "core/utf8.h"

namespace acp {

namespace {

std::string quotedName(const std::string& name) { return "server \"" + name + "\""; }

// {"K": "V", ...} as ACP's [{name, value}]; `what` names the field in errors.
core::Result<Json> pairs(const Json& obj, const std::string& server, std::string_view what) {
  Json out = Json::array();
  // Absent and null both give an empty list, so a server's entry carries "env" or "headers" even
  // when the file sets none.
  if (obj.is_null()) return out;
  if (!obj.is_object())
    return core::fail(quotedName(server) + ": \"" + std::string(what) + "\" must be an object of strings");
  for (const auto& [k, v] : obj.items()) {
    if (!v.is_string())
      return core::fail(quotedName(server) + ": \"" + std::string(what) + "\" value of \"" + k +
                        "\" must be a string");
    out.push_back(Json{{"name", k}, {"value", v}});
  }
  return out;
}

core::Result<McpServer> parseServer(const std::string& name, const Json& s) {
  if (!s.is_object()) return core::fail(quotedName(name) + " must be an object");
  McpServer out;
  out.name = name;
  const Json& command = field(s, "command");
  const Json& url = field(s, "url");
  // Equal means both are strings or neither is, and both cases are errors. A "command" that is a
  // number counts as not given.
  if (command.is_string() == url.is_string())
    return core::fail(quotedName(name) + " needs either \"command\" or \"url\" (a string)");
  if (command.is_string()) {
    Json args = Json::array();
    if (const Json& a = field(s, "args"); !a.is_null()) {
      if (!a.is_array()) return core::fail(quotedName(name) + ": \"args\" must be a list of strings");
      for (const auto& v : a) {
        if (!v.is_string()) return core::fail(quotedName(name) + ": \"args\" must be a list of strings");
        args.push_back(v);
      }
    }
    auto env = pairs(field(s, "env"), name, "env");
    if (!env) return std::unexpected(env.error());
    // A command server's entry has no "type", and its transport keeps the default.
    out.acp = Json{{"name", name}, {"command", command}, {"args", std::move(args)}, {"env", std::move(*env)}};
    return out;
  }
  const std::string type = text(s, "type");
  if (type == "sse")
    out.transport = McpServer::Transport::Sse;
  else if (type.empty() || type == "http" || type == "streamable-http" || type == "streamableHttp")
    out.transport = McpServer::Transport::Http;
  else
    return core::fail(quotedName(name) + ": unknown \"type\" \"" + type + "\" (http or sse)");
  auto headers = pairs(field(s, "headers"), name, "headers");
  if (!headers) return std::unexpected(headers.error());
  out.acp = Json{{"type", out.transport == McpServer::Transport::Sse ? "sse" : "http"},
                 {"name", name},
                 {"url", url},
                 {"headers", std::move(*headers)}};
  return out;
}

}  // namespace

core::Result<std::vector<McpServer>> parseMcpConfig(std::string_view text) {
  // Checked before parsing, since dump() below recurses once per level.
  if (jsonNesting(text) > 64) return core::fail("it nests too deeply");
  // Read in the file's order, which the servers keep.
  const auto doc = nlohmann::ordered_json::parse(core::sanitizeUtf8(text), nullptr, false);
  // With exceptions turned off, a syntax error comes back as a discarded value.
  if (doc.is_discarded()) return core::fail("it is not JSON");
  if (!doc.is_object()) return core::fail("it must be a JSON object with \"mcpServers\"");
  // A file without the key is valid and has no servers, whereas "mcpServers": null is an error.
  if (!doc.contains("mcpServers")) return std::vector<McpServer>{};
  const auto& servers = doc["mcpServers"];
  if (!servers.is_object()) return core::fail("\"mcpServers\" must be an object of servers by name");
  std::vector<McpServer> out;
  for (const auto& [name, s] : servers.items()) {
    if (name.empty()) return core::fail("a server has an empty name");
    // Going through text converts the ordered value to Json. The servers keep the file's order
    // because this loop walks the ordered document, but the keys inside one server, such as its
    // env names, come out sorted.
    auto one = parseServer(name, Json::parse(s.dump()));
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

McpConfigPath mcpConfigPath() {
  // A path named here is returned without checking that it exists, so a wrong one reaches
  // loadMcpConfig() instead of being passed over. An empty variable counts as unset.
  if (const char* named = std::getenv("KORVANE_MCP_CONFIG"); named != nullptr && *named != '\0')
    return {named, true};
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored and the home folder's .config is used.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    base = xdg;
  else if (const std::string home = core::homeDir(); !home.empty())
    base = home + "/.config";
  if (base.empty()) return {};
  std::string path = base + "/korvane/mcp.json";
  struct stat st {};
  // The default file is optional: when stat fails the path stays empty, which loadMcpConfig()
  // takes as no servers.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {std::move(path), false};
}

core::Result<std::vector<McpServer>> loadMcpConfig(const McpConfigPath& where) {
  if (where.path.empty()) return std::vector<McpServer>{};
  auto text =
      readRegularFile(where.path, kMaxMcpConfigBytes, std::to_string(kMaxMcpConfigBytes / 1024) + " KiB");
  if (!text) return core::fail(text.error());
  auto servers = parseMcpConfig(*text);
  // The parser's messages, such as "it is not JSON", are worded to follow the path; a read error
  // is passed on without adding it.
  if (!servers) return core::fail(where.path + ": " + servers.error().text);
  return servers;
}

McpChoice mcpForAgent(const std::vector<McpServer>& servers, const Json& mcpCapabilities) {
  McpChoice out;
  for (const auto& s : servers) {
    // Command servers go to every agent, the others only where the capability is true. With
    // {"http": true}, an sse server ends up in leftOut by name; with no capabilities at all, http
    // ones do too.
    const bool takes = s.transport == McpServer::Transport::Stdio ||
                       (s.transport == McpServer::Transport::Http && flag(mcpCapabilities, "http")) ||
                       (s.transport == McpServer::Transport::Sse && flag(mcpCapabilities, "sse"));
    if (takes)
      out.servers.push_back(s.acp);
    else
      out.leftOut.push_back(s.name);
  }
  return out;
}

}  // namespace acp
