#pragma once
// The runtime connection as the surface holds it: the bridge, how to stop it, and where the
// connection stands between attempts.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "ui/base/clock.h"

namespace ui {

// What the header and footer say about the connection. Working is a live connection with a
// turn running; the connection itself is only ever Connecting, Offline or Ready.
enum class ConnState { Connecting, Offline, Working, Ready, AgentStarting, AgentNotStarted };

// A runtime that drives an ACP agent (korvane-acp) is up before its agent's session is: until
// its ready frame the agent is starting, and an error before then means it could not start.
// A plain runtime has no such stage.
enum class AgentStage { None, Starting, NotStarted, Up };

struct Connection {
  std::shared_ptr<core::Bridge> bridge;
  std::function<void()> cancel;
  ConnState state = ConnState::Connecting;  // never Working
  std::string lastErr;
  // The last protocol problem the bridge reported from its own queue, and what ended the runtime
  // when that was its own doing (see core::Recovery::fault); empty otherwise.
  std::string lastProtocolErr;
  std::string dropFault;
  int nextAttempt = 0;
  // The automatic attempts that led to the current connection, and when it came up. A runtime
  // that ends again before it proved itself (a finished turn, or a while up) keeps counting
  // them, so one that crashes on every start backs off and then waits for the user instead of
  // being restarted forever.
  int attemptsBeforeConnect = 0;
  TimePoint connectedAt{};
  int reconnectSerial = 0;  // the reconnection currently scheduled
  AgentStage agent = AgentStage::None;
  // For a runtime that never came up: the last lines of the current runtime's standard error,
  // whether any runtime ever sent a frame, and whether the surface said how to choose one.
  std::vector<std::string> stderrTail;
  bool heard = false;
  bool missingTold = false;

  bool connected() const { return state == ConnState::Ready; }
  bool connecting() const { return state == ConnState::Connecting; }
  // The state as shown while a turn is (busy) or is not running.
  ConnState shown(bool busy) const {
    if (state == ConnState::Ready && agent == AgentStage::Starting) return ConnState::AgentStarting;
    if (state == ConnState::Ready && agent == AgentStage::NotStarted) return ConnState::AgentNotStarted;
    return state == ConnState::Ready && busy ? ConnState::Working : state;
  }
  // A start is under way.
  void dial() { state = ConnState::Connecting; }
  // The connection is gone; a start already under way stays under way.
  void drop() {
    if (state == ConnState::Ready) state = ConnState::Offline;
  }
};

}  // namespace ui
