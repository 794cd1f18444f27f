// The MCP servers file: its forms, its faults, and what an agent can take of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "acp/mcp_config.h"

using acp::Json;

// Follows the servers file from text to what an agent is sent. parseMcpConfig turns the JSON into
// a list of named servers, each with its ACP form, or into an error text; mcpForAgent then divides
// that list by the agent's capabilities. mcpConfigPath and loadMcpConfig put the lookup and the
// file checks in front, steered by two environment variables that the last test sets itself.
TEST(AcpMcpConfig, ServersBecomeAcpForm) {
  auto servers = acp::parseMcpConfig(R"({"mcpServers": {
    "git": {"command": "/usr/bin/mcp-git", "args": ["--repo", "."], "env": {"TOKEN": "s3cret"}},
    "bare": {"command": "mcp-bare"},
    "docs": {"url": "http://127.0.0.1:9/mcp", "headers": {"Authorization": "Bearer x"}},
    "events": {"type": "sse", "url": "http://127.0.0.1:9/sse"}}})");
  ASSERT_TRUE(servers) << servers.error().text;
  ASSERT_EQ(servers->size(), 4u);
  // Looking servers up by name keeps the test independent of the order in which they were parsed.
  std::map<std::string, Json> byName;
  for (const auto& s : *servers) byName[s.name] = s.acp;
  // The env object becomes a list of name and value pairs, the shape ACP uses; headers are treated
  // the same way below.
  EXPECT_EQ(byName["git"], Json::parse(R"({"name":"git","command":"/usr/bin/mcp-git","args":["--repo","."],
                                            "env":[{"name":"TOKEN","value":"s3cret"}]})"));
  // Absent args and env are sent as empty lists, not left out.
  EXPECT_EQ(byName["bare"], Json::parse(R"({"name":"bare","command":"mcp-bare","args":[],"env":[]})"));
  // A url without a "type" is taken as http; sse has to be asked for, as in the next server.
  EXPECT_EQ(byName["docs"], Json::parse(R"({"type":"http","name":"docs","url":"http://127.0.0.1:9/mcp",
                                             "headers":[{"name":"Authorization","value":"Bearer x"}]})"));
  EXPECT_EQ(byName["events"],
            Json::parse(R"({"type":"sse","name":"events","url":"http://127.0.0.1:9/sse","headers":[]})"));
}

TEST(AcpMcpConfig, FaultsAreNamedWithoutQuotingValues) {
  struct Case {
    const char* text;
    const char* want;  // in the error
  } cases[] = {
      {"{", "not JSON"},
      {"[]", "must be a JSON object"},
      {R"({"mcpServers": []})", "\"mcpServers\" must be an object"},
      {R"({"mcpServers": {"a": 1}})", "server \"a\" must be an object"},
      {R"({"mcpServers": {"a": {}}})", "server \"a\" needs either \"command\" or \"url\""},
      {R"({"mcpServers": {"a": {"command": "x", "url": "y"}}})", "needs either"},
      {R"({"mcpServers": {"a": {"command": "x", "args": "y"}}})", "\"args\" must be a list of strings"},
      {R"({"mcpServers": {"a": {"command": "x", "args": [1]}}})", "\"args\" must be a list of strings"},
      {R"({"mcpServers": {"a": {"command": "x", "env": {"K": 5}}}})",
       "\"env\" value of \"K\" must be a string"},
      {R"({"mcpServers": {"a": {"url": "u", "headers": ["s3cret"]}}})", "\"headers\" must be an object"},
      {R"({"mcpServers": {"a": {"url": "u", "type": "ws"}}})", "unknown \"type\" \"ws\""},
      {R"({"mcpServers": {"": {"command": "x"}}})", "empty name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = acp::parseMcpConfig(c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find(c.want), std::string::npos) << r.error().text;
    // Config values can hold tokens, so an error may name the server and the key but not the
    // value. The headers case puts "s3cret" where the fault is, to tempt the message into quoting
    // it.
    EXPECT_EQ(r.error().text.find("s3cret"), std::string::npos);
  }
  // A valid object without "mcpServers" is no fault, just a file with no servers.
  auto none = acp::parseMcpConfig(R"({"other": 1})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(AcpMcpConfig, TheAgentGetsWhatItsCapabilitiesTake) {
  auto servers = acp::parseMcpConfig(R"({"mcpServers": {"a": {"command": "x"}, "h": {"url": "u"},
                                        "s": {"url": "u", "type": "sse"}}})");
  ASSERT_TRUE(servers);
  struct Case {
    const char* caps;
    // A server started by command needs no capability and goes out even when the capabilities are
    // null. The url kinds need their flag to be the boolean true: the string "yes" does not count.
    // What is withheld is listed by name in leftOut.
    std::vector<std::string> sent, leftOut;
  } cases[] = {
      {"null", {"a"}, {"h", "s"}},
      {R"({"http": true})", {"a", "h"}, {"s"}},
      {R"({"http": true, "sse": true})", {"a", "h", "s"}, {}},
      {R"({"http": "yes"})", {"a"}, {"h", "s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps);
    const auto choice = acp::mcpForAgent(*servers, Json::parse(c.caps));
    std::vector<std::string> sent;
    for (const auto& s : choice.servers) sent.push_back(s["name"]);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(choice.leftOut, c.leftOut);
  }
}

TEST(AcpMcpConfig, TheFileIsFoundAndReadSafely) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const auto dir = std::filesystem::temp_directory_path() / ("mcp-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "korvane");
  std::ofstream(dir / "korvane" / "mcp.json") << R"({"mcpServers": {"a": {"command": "x"}}})";
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ::unsetenv("KORVANE_MCP_CONFIG");
  auto found = acp::mcpConfigPath();
  EXPECT_EQ(found.path, (dir / "korvane" / "mcp.json").string());
  // named tells whether the path came from KORVANE_MCP_CONFIG. It is false for the default place,
  // where a missing file is acceptable.
  EXPECT_FALSE(found.named);
  auto servers = acp::loadMcpConfig(found);
  ASSERT_TRUE(servers);
  EXPECT_EQ(servers->size(), 1u);

  // Named but missing, a folder, too large: one error each, naming the file.
  ::setenv("KORVANE_MCP_CONFIG", (dir / "missing.json").c_str(), 1);
  // The variable is read when mcpConfigPath is called, and the path is handed on although nothing
  // exists there, so the load can report it.
  auto missing = acp::loadMcpConfig(acp::mcpConfigPath());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("missing.json"), std::string::npos);
  auto folder = acp::loadMcpConfig({dir.string(), true});
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().text.find("not a regular file"), std::string::npos);
  // One byte over the limit is enough to be refused, and the error speaks of size although blanks
  // would not parse either.
  std::ofstream(dir / "big.json") << std::string(acp::kMaxMcpConfigBytes + 1, ' ');
  auto big = acp::loadMcpConfig({(dir / "big.json").string(), true});
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text.find("larger than"), std::string::npos);

  // Not named and not there: no servers, no error.
  ::unsetenv("KORVANE_MCP_CONFIG");
  std::filesystem::remove(dir / "korvane" / "mcp.json");
  // With the default file gone the path is empty, which stands for no config at all.
  EXPECT_TRUE(acp::mcpConfigPath().path.empty());
  std::filesystem::remove_all(dir);
}
