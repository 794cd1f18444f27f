#include "ui/session/agent_facts.h"

#include <algorithm>

#include "ui/session/model.h"

namespace ui {

void readAgentFacts(Model& m, const core::Frame& ready) {
  if (!ready.agent.empty()) {
    m.runtime.agent = ready.agent;
    m.runtime.agentVersion = ready.agentVersion;
    m.script->replyAuthor = label(ready.agent);
  }
  if (m.conn.agent != AgentStage::None || !ready.agent.empty()) m.conn.agent = AgentStage::Up;
  if (std::ranges::find(ready.capabilities, "reported_usage") != ready.capabilities.end())
    m.turn.tokensOnlyReported = true;
}

std::string agentLabel(const Model& m) {
  if (m.runtime.agent.empty()) return {};
  return m.runtime.agentVersion.empty() ? m.runtime.agent : m.runtime.agent + " " + m.runtime.agentVersion;
}

std::string readyNotice(const Model& m) {
  std::string text = "Runtime ready · " + m.runtime.route;
  if (const std::string agent = agentLabel(m); !agent.empty()) text += " · " + agent;
  return text;
}

void noteAgentError(Model& m) {
  if (m.conn.agent == AgentStage::Starting) m.conn.agent = AgentStage::NotStarted;
}

void noteAgentRetry(Model& m) {
  if (m.conn.agent == AgentStage::NotStarted) m.conn.agent = AgentStage::Starting;
}

}  // namespace ui
