#pragma once
// What korvane-acp tells the surface of the ACP agent it drives (its name, its start, the usage
// it reports), applied to the model. A runtime that tells none of it changes nothing here.
#include <string>

#include "core/protocol.h"

namespace ui {

struct Model;

// The ready frame's part: the agent's name and version, its session up, and whether only
// reported token counts are shown.
void readAgentFacts(Model& m, const core::Frame& ready);
// "Runtime ready · ROUTE", with the agent's name and version after it when there is one.
std::string readyNotice(const Model& m);
// An error before the agent's session exists: the agent could not start.
void noteAgentError(Model& m);
// A prompt or command on its way: korvane-acp starts an agent that could not start again.
void noteAgentRetry(Model& m);
// The agent's name and version as one label ("test-agent 0.1"), or "".
std::string agentLabel(const Model& m);
// Whether the route is worth a place: an agent that offers no model has none.
bool hasRoute(const Model& m);
// The route's label where the model is named, or the agent's when it offers no model.
std::string modelLabel(const Model& m);

}  // namespace ui
