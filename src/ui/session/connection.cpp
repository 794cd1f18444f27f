// The runtime connection: starting a bridge, greeting the runtime, reading its events one at a
// time, sending frames, and shutting it down.
#include <chrono>

#include "ui/base/runtime_command.h"
#include "ui/session/agent_facts.h"
#include "ui/session/model.h"
#include "ui/session/queued_prompt.h"
#include "ui/session/runtime_missing.h"
#include "ui/text/fit.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

constexpr const char* kSurfaceName = "korvane-tui";

// A connection that lasted this long counts as a working one when it ends, even without a
// finished turn: the next drop starts the attempts over.
constexpr auto kProvenUptime = std::chrono::seconds(30);

// On quit, how long the runtime may take to exit by itself once its input is closed (to save
// its session) before it is killed.
constexpr auto kExitGrace = std::chrono::milliseconds(1500);

// Reads one event of `bridge`'s queue. The loop serves the receive itself, so a flood of
// frames is drained without a thread hand-off per event. Each message names its bridge, so the
// events of a bridge that was killed and replaced can be recognised and dropped.
Cmd nextEvent(const std::shared_ptr<core::Bridge>& bridge) {
  auto queue = bridge->events();
  const core::Bridge* source = bridge.get();
  return Cmd::receive(
      [queue, source]() -> std::optional<Msg> {
        if (auto ev = queue->tryPop()) {
          BridgeEventMsg m{ev->kind, std::move(ev->frame), std::move(ev->text), std::move(ev->err),
                           source,   ev->turnNotSent};
          return Msg{std::move(m)};
        }
        if (queue->finished())
          return Msg{BridgeEventMsg{core::EventKind::Exit, {}, {}, std::nullopt, source}};
        return std::nullopt;
      },
      [queue](std::function<void()> wake) { queue->setNotify(std::move(wake)); });
}

// What ended the runtime, when it was its own doing: the bridge gave up on its output (the exit
// carries the protocol problem it reported) or it exited cleanly of its own accord. Any other
// end (a crash, a signal, an error status) may well be the network's doing and is left to the
// checks.
std::string runtimeFault(const std::optional<core::Error>& exitErr, const std::string& protocolErr) {
  if (!exitErr) return "The runtime exited by itself; the connection to it did not fail.";
  if (!protocolErr.empty() && exitErr->text == protocolErr)
    return "The runtime ended on a protocol problem, not a network one: " + truncate(protocolErr, 200) + ".";
  return {};
}

}  // namespace

Cmd startBridge(const std::string& workspace) {
  return Cmd::fn([workspace]() -> std::optional<Msg> {
    auto ctx = std::make_shared<std::stop_source>();
    auto started = core::Bridge::start(ctx->get_token(), workspace);
    if (!started) {
      ctx->request_stop();
      return Msg{BridgeReadyMsg{nullptr, nullptr, started.error()}};
    }
    return Msg{BridgeReadyMsg{*started, [ctx] { ctx->request_stop(); }, std::nullopt}};
  });
}

Cmd Model::handleBridgeReady(BridgeReadyMsg msg) {
  if (msg.err || !msg.bridge) {
    conn.state = ConnState::Offline;
    conn.lastErr = msg.err ? msg.err->text : "unknown error";
    conn.dropFault.clear();
    script->addError("Could not start the runtime: " + conn.lastErr);
    reportRuntimeMissing(*this, {}, false);
    return scheduleReconnect();
  }
  conn.bridge = msg.bridge;
  conn.cancel = msg.cancel;
  conn.state = ConnState::Ready;
  conn.agent = drivesAgent(opts.workspace) ? AgentStage::Starting : AgentStage::None;
  conn.stderrTail.clear();
  conn.lastErr.clear();
  conn.lastProtocolErr.clear();
  conn.attemptsBeforeConnect = conn.nextAttempt;
  conn.connectedAt = now();
  conn.nextAttempt = 0;
  std::vector<Cmd> cmds;
  cmds.push_back(nextEvent(conn.bridge));
  std::vector<Cmd> writes;  // hello, resumed turn, initial prompt: in this order on the wire
  writes.push_back(send("hello", {{"surface", kSurfaceName}, {"version", version}}));

  if (recovery.panel.active) {
    const std::string resume = trim(recovery.panel.resumePrompt);
    if (!resume.empty() && !recovery.panel.resumeKnown) {
      recovery.panel.askOwner =
          "The connection came back on a new session, so the runtime no longer has the context of the turn "
          "that "
          "was interrupted: " +
          clipLine(resume, 120);
      turn.end();
      refresh();
      cmds.push_back(Cmd::sequence(std::move(writes)));
      return Cmd::batch(std::move(cmds));
    }
    recovery.panel.clear();
    if (!resume.empty()) {
      turn.start();
      script->addNotice("Stream restored — continuing the interrupted turn.", "ok");
      setHint("Reconnected. Continuing where the turn left off.");
      writes.push_back(send(promptKind(resume), {{"text", resume}, {"resume", true}}));
    } else {
      script->addNotice("Stream restored.", "ok");
      setHint("Reconnected.");
    }
  }
  if (!trim(opts.initialPrompt).empty()) {
    const std::string prompt = trim(opts.initialPrompt);
    opts.initialPrompt.clear();
    script->addUser(prompt);
    turn.start();
    writes.push_back(send(promptKind(prompt), {{"text", prompt}}));
  }
  refresh();
  cmds.push_back(Cmd::sequence(std::move(writes)));
  return Cmd::batch(std::move(cmds));
}

Cmd Model::handleBridgeEvent(BridgeEventMsg msg) {
  // Events of a bridge that is no longer ours (killed by a manual reconnect) are dropped
  // whole: they neither end the current runtime nor re-arm a reader.
  if (msg.source != nullptr && msg.source != conn.bridge.get()) return Cmd::none();
  const bool fromQueue = msg.source != nullptr;
  Cmd nudge;
  switch (msg.kind) {
    case core::EventKind::Frame: {
      if (msg.frame.kind == core::FrameKind::TurnEnd) conn.attemptsBeforeConnect = 0;  // the runtime works
      if (!conn.heard) noteRuntimeHeard(*this);
      const bool wasBusy = turn.busy;
      const TimePoint started = turn.started;
      applyFrame(msg.frame);
      nudge = nudgeFor(msg.frame, wasBusy, started);
      if (Cmd queued = sendQueuedPrompt(*this); !queued.empty())
        nudge = Cmd::batch({std::move(nudge), std::move(queued)});
      break;
    }
    case core::EventKind::Log:
      script->addNotice(msg.text, "warn");
      noteRuntimeLog(*this, msg.text);
      break;
    case core::EventKind::ProtocolError: {
      // A write given up because the surface is leaving is no news.
      if (!fromQueue && quitting) return Cmd::none();
      std::string detail = msg.err ? msg.err->text : "unknown error";
      if (!msg.text.empty()) detail += ": " + truncate(msg.text, 200);
      script->addError("Runtime protocol problem — " + detail);
      if (msg.err) conn.lastProtocolErr = msg.err->text;
      if (msg.turnNotSent && turn.busy) {
        // The runtime never got the turn, so nothing will ever end it: end it here.
        turn.end();
        turn.activeJob.clear();
        script->addNotice("Not sent, so no turn is running. Ctrl+R restarts the runtime.", "warn");
        setHint("Nothing was sent — the runtime did not take the prompt.");
      }
      break;
    }
    case core::EventKind::Exit: {
      if (quitting) {
        turn.end();
        return Cmd::quit();
      }
      script->addNotice("The runtime process ended.", "warn");
      reportRuntimeMissing(*this, msg.err ? std::string_view(msg.err->text) : std::string_view(), true);
      if (msg.err) conn.lastErr = msg.err->text;
      conn.dropFault = runtimeFault(msg.err, conn.lastProtocolErr);
      if (now() - conn.connectedAt < kProvenUptime) conn.nextAttempt = conn.attemptsBeforeConnect;
      Cmd cmd = scheduleReconnect();
      turn.end();
      refresh();
      return cmd;
    }
    default:
      break;
  }
  if (!screen.dirty) refresh();
  Cmd next = fromQueue && conn.bridge ? nextEvent(conn.bridge) : Cmd::none();
  if (nudge.empty()) return next;
  return Cmd::batch({std::move(next), std::move(nudge)});
}

Cmd Model::send(const std::string& kind, core::Value params) {
  if (!conn.bridge) {
    script->addNotice("The runtime is not connected yet — nothing was sent.", "warn");
    refresh();
    return Cmd::none();
  }
  // A prompt or command that is not an amendment is what started the turn on screen.
  const core::Value* amend = params.find("amend");
  const bool startsTurn = (kind == "prompt" || kind == "command") && !(amend && *amend == core::Value(true));
  if (startsTurn) noteAgentRetry(*this);
  // Queued here, on the loop, so frames reach the runtime in the order the user made them; a
  // failure once queued comes back through the event queue.
  auto queued = conn.bridge->post(kind, std::move(params), startsTurn);
  if (queued) return Cmd::none();
  // Not from the queue: no source, so no reader is re-armed for it.
  return Cmd::fn([err = std::move(queued.error()), startsTurn]() -> std::optional<Msg> {
    return Msg{BridgeEventMsg{core::EventKind::ProtocolError, {}, {}, err, nullptr, startsTurn}};
  });
}

Cmd Model::requestList(const std::string& what, const std::string& title) {
  overlay = Overlay{};
  overlay.kind = OverlayKind::Picker;
  overlay.target = what;
  overlay.title = title;
  if (what == "commands") {
    overlay.kind = OverlayKind::Help;
    overlay.pickerCommands = runtime.localPickers;
    overlay.attachKey = runtime.takesAttachments;
    for (const auto& c : runtime.commands) {
      core::ListItem it;
      it.id = c;
      it.label = c;
      overlay.items.push_back(std::move(it));
    }
  }
  return send("request_list", {{"what", what}});
}

Cmd Model::shutdown() {
  auto b = conn.bridge;
  auto cancel = conn.cancel;
  if (quitting) {
    // Asked again while the runtime is given its time to exit: leave now.
    Cmd kill = Cmd::fn([b, cancel]() -> std::optional<Msg> {
      if (b) b->kill();
      if (cancel) cancel();
      return std::nullopt;
    });
    return Cmd::sequence({std::move(kill), Cmd::quit()});
  }
  quitting = true;
  // On a worker, so the screen stays live while the runtime takes its time.
  Cmd stop = Cmd::fn([b, cancel]() -> std::optional<Msg> {
    if (b) b->shutdown(kExitGrace);
    if (cancel) cancel();
    return std::nullopt;
  });
  return Cmd::sequence({std::move(stop), Cmd::quit()});
}

}  // namespace ui
