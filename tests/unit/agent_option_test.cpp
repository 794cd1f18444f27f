// Which korvane-acp the -agent option runs, and what a line the separator would break becomes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ui/startup/agent_option.h"

namespace fs = std::filesystem;

TEST(AgentOption, KorvaneAcpBesideTheProgramComesFirst) {
  const fs::path dir = fs::temp_directory_path() / ("korvane-agent-option-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path self = dir / "korvane-tui";
  const fs::path beside = dir / "korvane-acp";
  std::ofstream(beside) << "#!/bin/sh\n";
  ::chmod(beside.c_str(), 0755);
  EXPECT_EQ(ui::acpProgram(self.string()), beside.string());
  // Not executable there: the search path, else the bare name.
  ::chmod(beside.c_str(), 0644);
  EXPECT_NE(ui::acpProgram(self.string()), beside.string());
  fs::remove_all(dir);
}

TEST(AgentOption, RefusesTheRuntimeSeparator) {
  auto got = ui::agentRuntimeCommand(
      "node a\x1f"
      "b",
      "/x/korvane-acp");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "it holds the character 0x1F");
  auto ok = ui::agentRuntimeCommand("node \"a b\"", "/x/korvane-acp");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"/x/korvane-acp", "--", "node", "a b"}));
}
