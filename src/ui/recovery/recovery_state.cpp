// The recovery panel's state as a run's steps reach it.
#include <algorithm>
#include <ranges>

#include "ui/recovery/recovery_state.h"
#include "ui/text/strings.h"

namespace ui {

void RecoveryState::begin(const std::string& why, const std::string& prompt, bool resume) {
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

void RecoveryState::record(const core::Step& step) {
  attempt = step.attempt;
  auto reversed = std::views::reverse(steps);
  const auto checking = std::ranges::find_if(reversed, [&](const core::Step& s) {
    return s.stage == step.stage && s.state == core::StageState::Checking;
  });
  if (checking != reversed.end()) {
    *checking = step;
  } else if (step.state == core::StageState::Checking || steps.empty() || steps.back().stage != step.stage) {
    // A result that turned its checking row into itself is not added a second time: with two
    // runs interleaved that row need not be the last one.
    steps.push_back(step);
  }
  if (step.state == core::StageState::Retrying) {
    needsOwner = false;
    remedy = step.remedy;
    blocked = step.stage;
  } else if (step.state == core::StageState::Blocked) {
    needsOwner = true;
    remedy = step.remedy;
    blocked = step.stage;
    nextRetry = TimePoint{};
  }
}

bool RecoveryState::allPassed() const {
  return !steps.empty() &&
         std::ranges::all_of(steps, [](const core::Step& s) { return s.state == core::StageState::Passed; });
}

}  // namespace ui
