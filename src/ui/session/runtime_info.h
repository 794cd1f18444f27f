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
  // The ACP agent korvane-acp drives (its title, else its name) and its version; empty for a
  // runtime that names none.
  std::string agent;
  std::string agentVersion;
  std::vector<std::string> commands;
  bool takesAttachments = false;       // the ready capability "attachments"
  std::map<std::string, bool> agents;  // running agents, by name
  // The ready frame asked for /model, /mode and /sessions typed alone to open the pickers here.
  bool localPickers = false;
  // The runtime cannot take text into a running turn (ready capability "queues_prompts"):
  // what is typed then waits for the next turn on the surface.
  bool queuesPrompts = false;
};

}  // namespace ui
