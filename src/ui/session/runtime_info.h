#pragma once
// What the runtime said about itself and the session.
#include <map>
#include <string>
#include <vector>

namespace ui {

struct RuntimeInfo {
  std::string session;
  std::string cwd;
  std::string route = "connecting…";
  std::string user;
  std::string tier = "personal";
  std::string mode = "agent";
  std::vector<std::string> commands;
  bool takesAttachments = false;       // the ready capability "attachments"
  std::map<std::string, bool> agents;  // running agents, by name
};

}  // namespace ui
