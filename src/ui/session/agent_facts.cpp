/*
 * Tracks how far the agent behind the runtime has come and builds the labels that name it.
 * handleBridgeReady() sets the stage to Starting or None, and the ready frame then moves it to Up.
 * An error while Starting makes it NotStarted, and the next prompt or command makes it Starting
 * again. The labels read the same model fields, so they follow these changes without being told.
 */
#include "ui/session/agent_facts.h"

#include <algorithm>

#include "ui/session/model.h"

namespace ui {

void readAgentFacts(Model& m, const core::Frame& ready) {
  if (!ready.agent.empty()) {
    m.runtime.agent = ready.agent;
    m.runtime.agentVersion = ready.agentVersion;
    m.script->replyAuthor = label(ready.agent);
    // An agent that offers no choice of model has no route: the start's "connecting…" would
    // stay for good.
    if (ready.route.empty() && m.runtime.route == RuntimeInfo{}.route) m.runtime.route.clear();
  }
  if (m.conn.agent != AgentStage::None || !ready.agent.empty()) m.conn.agent = AgentStage::Up;
  if (std::ranges::find(ready.capabilities, "reported_usage") != ready.capabilities.end())
    m.turn.tokensOnlyReported = true;
}

std::string agentLabel(const Model& m) {
  if (m.runtime.agent.empty()) return {};
  return m.runtime.agentVersion.empty() ? m.runtime.agent : m.runtime.agent + " " + m.runtime.agentVersion;
}

bool hasRoute(const Model& m) {
  // An empty route still counts while no agent is known, so a runtime without one keeps its route
  // label.
  return !m.runtime.route.empty() || (m.runtime.agent.empty() && m.conn.agent == AgentStage::None);
}

std::string modelLabel(const Model& m) {
  if (hasRoute(m)) return intelligenceLabel(m.runtime.route);
  const std::string agent = agentLabel(m);
  return agent.empty() ? "—" : agent;
}

std::string readyNotice(const Model& m) {
  const std::string agent = agentLabel(m);
  if (agent.empty()) return "Runtime ready · " + m.runtime.route;
  return "Runtime ready · " + (m.runtime.route.empty() ? agent : m.runtime.route + " · " + agent);
}

void noteAgentError(Model& m) {
  // Once the session is up, or when no agent is driven, an error says nothing about the start and
  // changes nothing.
  if (m.conn.agent != AgentStage::Starting) return;
  m.conn.agent = AgentStage::NotStarted;
  // Nothing is connecting any more.
  if (m.runtime.route == RuntimeInfo{}.route) m.runtime.route.clear();
}

void noteAgentRetry(Model& m) {
  if (m.conn.agent == AgentStage::NotStarted) m.conn.agent = AgentStage::Starting;
}

}  // namespace ui
