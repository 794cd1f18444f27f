// The recovery flow: what a dropped runtime does to the model, the checks' progress, the
// reconnection schedule and the panel's keys.
#include <cmath>
#include <cstdio>

#include "core/recovery.h"
#include "ui/fit.h"
#include "ui/model.h"
#include "ui/strings.h"

namespace ui {

namespace {

// "400ms", "1.6s", "10s": the delay named in the hint, rounded to 100 ms.
std::string roundedDelay(std::chrono::milliseconds d) {
  // Adding 50 before the integer division rounds to the nearest 100 ms, so 1640 gives 1600 and
  // "1.6s". Rounding comes before the unit is chosen, so 960 becomes 1000 and reads "1s", not
  // "1000ms".
  const long long ms = (d.count() + 50) / 100 * 100;
  char buf[32];
  if (ms < 1000)
    std::snprintf(buf, sizeof buf, "%lldms", ms);
  else if (ms % 1000 == 0)
    std::snprintf(buf, sizeof buf, "%llds", ms / 1000);
  else
    std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(ms) / 1000.0);
  return buf;
}

}  // namespace

void recoveryState::begin(const std::string& why, const std::string& prompt, bool resume) {
  // Later drops in the same outage come back through scheduleReconnect, and this guard keeps the
  // first cause, prompt and step rows for them.
  if (active) return;
  active = true;
  cause = trim(why);
  steps.clear();
  needsOwner = false;
  remedy.clear();
  askOwner.clear();
  resumePrompt = prompt;
  resumeKnown = resume;
}

void recoveryState::record(const core::Step& step) {
  attempt = static_cast<int>(step.Attempt);
  // Searches from the newest row back, because a stage checked again on a later attempt can have
  // older rows that already hold a result.
  auto newestChecking = [&]() -> core::Step* {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
      if (it->Stage == step.Stage && it->State == core::StateChecking) return &*it;
    return nullptr;
  };
  if (step.State == core::StateChecking) {
    // A repeated checking step refreshes the open row instead of adding a second one for that
    // stage.
    if (auto* row = newestChecking())
      *row = step;
    else
      steps.push_back(step);
    return;
  }
  bool replaced = false;
  if (auto* row = newestChecking()) {
    *row = step;
    replaced = true;
  }
  (void)replaced;
  if (steps.empty() || steps.back().Stage != step.Stage) steps.push_back(step);
  // Only retrying and blocked steps touch the remedy and the blocked stage; any other result
  // leaves the last advice standing.
  if (step.State == core::StateRetrying) {
    needsOwner = false;
    remedy = step.Remedy;
    blocked = step.Stage;
  } else if (step.State == core::StateBlocked) {
    needsOwner = true;
    remedy = step.Remedy;
    blocked = step.Stage;
    // An empty time goes together with needsOwner, here and in scheduleReconnect.
    nextRetry = TimePoint{};
  }
}

bool recoveryState::allPassed() const {
  // Without this, a panel with no steps yet would count as passed, since the loop would find
  // nothing to reject.
  if (steps.empty()) return false;
  for (const auto& s : steps)
    if (s.State != core::StatePassed) return false;
  return true;
}

// The newest history entry counts as interrupted only while a turn is busy. An empty result means
// there is nothing to resend, and scheduleReconnect turns that into resumeKnown = false.
std::string Model::interruptedPrompt() const {
  if (busy && !history.empty()) return history.back();
  return {};
}

Cmd Model::scheduleReconnect() {
  connected = false;
  ++nextAttempt;
  const std::string cause = trim(lastErr).empty() ? "The live stream to the runtime stopped responding." : lastErr;
  const std::string prompt = interruptedPrompt();
  recovery.begin(cause, prompt, !prompt.empty());
  // Five attempts are scheduled automatically. The sixth call stops here with no timer and no
  // checks, and waits for the r key, which sets nextAttempt back to 0.
  if (nextAttempt > 5) {
    recovery.needsOwner = true;
    recovery.remedy = "Press r to run the checks again, or Ctrl+C to leave.";
    recovery.nextRetry = TimePoint{};
    setHint("The runtime is not reachable. Press r to retry, or Ctrl+C to leave.");
    refresh();
    return Cmd::none();
  }
  // The delay grows with the square of the attempt: 400 ms, 1.6 s, 3.6 s, 6.4 s, then 10 s for the
  // fifth.
  const auto delay = std::chrono::milliseconds(static_cast<long long>(nextAttempt) * nextAttempt * 400);
  recovery.nextRetry = now() + delay;
  setHint("Runtime dropped — diagnosing, next attempt in " + roundedDelay(delay) + ".");
  refresh();
  return Cmd::batch({runRecovery(), reconnectIn(delay, nextAttempt)});
}

Cmd Model::runRecovery() {
  // The checker is built on the first run and reused, so the workspace and stream host are settled
  // once.
  if (!doctor) {
    doctor = std::make_shared<core::Recovery>();
    doctor->Workspace = opts.Workspace;
    doctor->StreamHost = core::ResolveStreamHost();
  }
  auto run = doctor->Run(std::stop_token{});
  recoverySteps = run.steps;
  recoveryDone = run.outcome;
  return drainRecovery(recoverySteps, recoveryDone);
}

Cmd drainRecovery(std::shared_ptr<StepQueue> steps, std::shared_ptr<OutcomeQueue> done) {
  if (!steps || !done) return Cmd::none();
  // Each command yields a single message, so another drain is needed for the next step. Steps go
  // before the outcome, and if neither queue gives anything a default Outcome is sent, so
  // handleRecoveryDone can still end the run. The lambda holds its own shared pointers, which
  // keeps the queues alive after the model resets its own.
  return Cmd::fn([steps, done]() -> std::optional<Msg> {
    if (auto step = steps->pop()) return Msg{recoveryStepMsg{*step}};
    if (auto outcome = done->pop()) return Msg{recoveryDoneMsg{*outcome}};
    return Msg{recoveryDoneMsg{core::Outcome{}}};
  });
}

Cmd reconnectIn(std::chrono::milliseconds delay, int attempt) {
  return Cmd::after(delay, [attempt](TimePoint) { return Msg{reconnectMsg{attempt}}; });
}

void Model::handleRecoveryDone(const core::Outcome& outcome) {
  // Dropping the queue also lifts the "already running" guard in handleRecoveryKey.
  recoverySteps.reset();
  recoveryDone.reset();
  if (outcome.OK && outcome.Claimed) recovery.resumeKnown = true;
  refresh();
}

Cmd Model::handleRecoveryKey(const std::string& key) {
  const bool question = !recovery.askOwner.empty();
  // While the question is open it takes every key: those not listed do nothing, and r resends the
  // turn instead of running the checks.
  if (question) {
    if (key == "r" || key == "R" || key == "enter") return resumeInterruptedTurn();
    if (key == "n" || key == "N") {
      recovery.clear();
      busy = false;
      script->addNotice("Starting fresh — the interrupted turn was not resent.", "warn");
      setHint("Reconnected on a new session. The composer is yours.");
      refresh();
      return Cmd::none();
    }
    if (key == "esc") {
      recovery.clear();
      busy = false;
      setHint("Left the interrupted turn alone. The composer is yours.");
      refresh();
    }
    return Cmd::none();
  }
  if (key == "esc") {
    setHint("The stream is down. [r] retries, Ctrl+C leaves.");
    return Cmd::none();
  }
  if (key == "r" || key == "R") {
    if (recoverySteps) {
      setHint("The checks are already running.");
      return Cmd::none();
    }
    recovery.needsOwner = false;
    recovery.remedy.clear();
    recovery.nextRetry = now() + std::chrono::milliseconds(400);
    // Counting restarts, so if this try fails too, scheduleReconnect begins again at attempt 1
    // with 400 ms.
    nextAttempt = 0;
    refresh();
    return Cmd::batch({runRecovery(), reconnectIn(std::chrono::milliseconds(400), 1)});
  }
  return Cmd::none();
}

Cmd Model::resumeInterruptedTurn() {
  // The prompt must be copied before clear(), which resets the whole state, resumePrompt included.
  const std::string prompt = trim(recovery.resumePrompt);
  recovery.clear();
  if (prompt.empty()) {
    busy = false;
    refresh();
    return Cmd::none();
  }
  busy = true;
  turnStarted = now();
  script->addNotice("Re-running the interrupted turn on the new session.", "warn");
  setHint("Re-sent the interrupted turn.");
  refresh();
  return send(promptKind(prompt), {{"text", prompt}});
}

}  // namespace ui
