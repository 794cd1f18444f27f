// The recovery flow: what a dropped runtime does to the model, the checks' progress, the
// reconnection schedule and the panel's keys. It drives the connection, the turn and the
// bridge, which are the session's, so it is the session's too; the panel's state and drawing
// are recovery/'s.
//
// Invariants: at most one reconnection is scheduled at a time (`reconnectSerial` names it, an
// older timer is ignored when it fires), and a reconnection never starts a runtime beside one
// that is running or starting. Each recovery run has exactly one reader, re-armed on that run's
// own queues, so its steps arrive in order and none is read twice.
#include <algorithm>
#include <chrono>
#include <ranges>

#include "core/recovery.h"
#include "ui/recovery/recovery_panel.h"
#include "ui/session/model.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

constexpr auto kRetryNow = std::chrono::milliseconds(400);

// The delay as the hint names it: rounded to 100 ms, in the compact form ("400ms", "1.6s").
std::string roundedDelay(std::chrono::milliseconds d) {
  return formatDuration(std::chrono::milliseconds((d.count() + 50) / 100 * 100));
}

}  // namespace

std::string Model::interruptedPrompt() const {
  if (turn.busy && !composer.history.empty()) return composer.history.back();
  return {};
}

Cmd Model::scheduleReconnect() {
  conn.drop();
  ++conn.nextAttempt;
  const std::string cause =
      trim(conn.lastErr).empty() ? "The live stream to the runtime stopped responding." : conn.lastErr;
  const std::string prompt = interruptedPrompt();
  recovery.panel.begin(cause, prompt, !prompt.empty());
  ++conn.reconnectSerial;  // whatever was scheduled before is superseded
  if (conn.nextAttempt > 5) {
    recovery.panel.needsOwner = true;
    recovery.panel.remedy = "Press r to run the checks again, or Ctrl+C to leave.";
    recovery.panel.nextRetry = TimePoint{};
    setHint("The runtime is not reachable. Press r to retry, or Ctrl+C to leave.");
    refresh();
    return Cmd::none();
  }
  const auto delay =
      std::chrono::milliseconds(static_cast<long long>(conn.nextAttempt) * conn.nextAttempt * 400);
  recovery.panel.nextRetry = now() + delay;
  setHint("Runtime dropped — diagnosing, next attempt in " + roundedDelay(delay) + ".");
  refresh();
  return Cmd::batch({runRecovery(), reconnectIn(delay, conn.nextAttempt, conn.reconnectSerial)});
}

Cmd Model::runRecovery() {
  if (!recovery.doctor) {
    recovery.doctor = std::make_unique<core::Recovery>();
    recovery.doctor->workspace = opts.workspace;
    recovery.doctor->streamHost = core::resolveStreamHost();
  }
  recovery.doctor->fault = conn.dropFault;
  auto run = recovery.doctor->run(std::stop_token{});
  recovery.runSteps = run.steps;
  recovery.runDone = run.outcome;
  return drainRecovery(recovery.runSteps, recovery.runDone);
}

Cmd drainRecovery(std::shared_ptr<StepQueue> steps, std::shared_ptr<OutcomeQueue> done) {
  if (!steps || !done) return Cmd::none();
  return Cmd::fn([steps, done]() -> std::optional<Msg> {
    // The run closes its outcome queue before its step queue, so the steps come first.
    if (auto step = steps->pop()) return Msg{RecoveryStepMsg{*step, steps, done}};
    if (auto outcome = done->pop()) return Msg{RecoveryDoneMsg{*outcome, steps, done}};
    return Msg{RecoveryDoneMsg{core::Outcome{}, steps, done}};
  });
}

Cmd reconnectIn(std::chrono::milliseconds delay, int attempt, int serial) {
  return Cmd::after(delay, [attempt, serial](TimePoint) { return Msg{ReconnectMsg{attempt, serial}}; });
}

Cmd Model::handleRecoveryStep(const RecoveryStepMsg& msg) {
  recovery.panel.record(msg.step);
  refresh();
  return drainRecovery(msg.steps, msg.done);
}

void Model::handleRecoveryDone(const RecoveryDoneMsg& msg) {
  // The end of a run that a newer one replaced: the newer run's reader is still going.
  if (msg.steps != recovery.runSteps) return;
  handleRecoveryDone(msg.outcome);
}

void Model::handleRecoveryDone(const core::Outcome& outcome) {
  recovery.runSteps.reset();
  recovery.runDone.reset();
  if (outcome.ok && outcome.claimed) recovery.panel.resumeKnown = true;
  refresh();
}

Cmd Model::handleReconnect(const ReconnectMsg& msg) {
  // A superseded timer, or one that fires while a runtime is running or starting, would start
  // a second runtime whose process nothing would ever stop.
  if (msg.serial != conn.reconnectSerial || conn.state != ConnState::Offline) return Cmd::none();
  conn.dial();
  setHint("Reconnecting to the runtime (attempt " + std::to_string(msg.attempt) + ")…");
  refresh();
  return startBridge(opts.workspace);
}

Cmd Model::handleRecoveryKey(const std::string& key) {
  const bool question = !recovery.panel.askOwner.empty();
  if (question) {
    if (key == "r" || key == "R" || key == "enter") return resumeInterruptedTurn();
    if (key == "n" || key == "N") {
      recovery.panel.clear();
      turn.end();
      script->addNotice("Starting fresh — the interrupted turn was not resent.", "warn");
      setHint("Reconnected on a new session. The composer is yours.");
      refresh();
    } else if (key == "esc") {
      recovery.panel.clear();
      turn.end();
      setHint("Left the interrupted turn alone. The composer is yours.");
      refresh();
    }
    return Cmd::none();
  }
  if (key == "esc") {
    setHint("The stream is down. [r] retries, Ctrl+C leaves.");
    return Cmd::none();
  }
  if (key != "r" && key != "R") return Cmd::none();
  if (recovery.running()) {
    setHint("The checks are already running.");
    return Cmd::none();
  }
  recovery.panel.needsOwner = false;
  recovery.panel.remedy.clear();
  recovery.panel.nextRetry = now() + kRetryNow;
  conn.nextAttempt = 0;
  ++conn.reconnectSerial;
  refresh();
  return Cmd::batch({runRecovery(), reconnectIn(kRetryNow, 1, conn.reconnectSerial)});
}

Cmd Model::resumeInterruptedTurn() {
  const std::string prompt = trim(recovery.panel.resumePrompt);
  recovery.panel.clear();
  if (prompt.empty()) {
    turn.end();
    refresh();
    return Cmd::none();
  }
  turn.start();
  script->addNotice("Re-running the interrupted turn on the new session.", "warn");
  setHint("Re-sent the interrupted turn.");
  refresh();
  return send(promptKind(prompt), {{"text", prompt}});
}

}  // namespace ui
