#pragma once
// The recovery panel's state: open while the runtime connection is down (its methods in
// recovery_state.cpp, its drawing in recovery_panel.h). It changes on the update loop only; a
// recovery run reaches it through the step and outcome messages, which the session's recovery
// flow (session/recovery_flow.cpp) handles.
#include <memory>
#include <string>
#include <vector>

#include "core/recovery.h"
#include "ui/base/clock.h"

namespace ui {

using StepQueue = core::Queue<core::Step>;
using OutcomeQueue = core::Queue<core::Outcome>;

struct RecoveryState {
  bool active = false;
  std::string cause;
  std::vector<core::Step> steps;
  core::Stage blocked{};
  bool needsOwner = false;
  std::string remedy;
  int attempt = 0;
  TimePoint nextRetry{};
  std::string resumePrompt;
  bool resumeKnown = false;
  std::string askOwner;
  int spin = 0;

  bool open() const { return active; }
  // Opens the panel for a drop; does nothing while it is already open.
  void begin(const std::string& cause, const std::string& prompt, bool resume);
  // Shows a step: the checking row of its stage turns into its result.
  void record(const core::Step& step);
  void clear() { *this = RecoveryState{}; }
  bool allPassed() const;
};

// The recovery as a whole: the panel, the checker that diagnoses a drop, and the queues of the
// run in progress (none between runs).
struct Recovery {
  RecoveryState panel;
  std::unique_ptr<core::Recovery> doctor;
  std::shared_ptr<StepQueue> runSteps;
  std::shared_ptr<OutcomeQueue> runDone;

  bool running() const { return runSteps != nullptr; }
};

}  // namespace ui
