#pragma once
// The turn on screen and the session's counters: whether a turn runs, since when, what it is
// doing, and the totals of the turns that ended.
#include <string>
#include <vector>

#include "ui/base/clock.h"

namespace ui {

struct Turn {
  bool busy = false;
  TimePoint started{};
  long long turns = 0;
  long long inTokens = 0;
  long long outTokens = 0;
  long long liveIn = 0;
  long long liveOut = 0;
  long long toolCalls = 0;
  long long filesChanged = 0;
  std::vector<std::string> changedFiles;  // the latest few, oldest first
  std::string activeJob;
  // A runtime that sends only the counts its agent reported (ready capability "reported_usage")
  // shows none until one came; the agent's context window, when it tells it.
  bool tokensOnlyReported = false;
  bool tokensReported = false;
  long long contextUsed = 0;
  long long contextSize = 0;
  // Typed during the turn for a runtime that queues prompts: sent when the turn ends.
  std::string queued;

  // A turn runs from now on.
  void start() {
    busy = true;
    started = now();
  }
  // No turn runs any more.
  void end() { busy = false; }
  // Seconds since the turn started.
  double elapsedSeconds() const;
  // Whether the token counts are figures to show.
  bool tokensKnown() const { return !tokensOnlyReported || tokensReported; }
  // Keeps the last few distinct paths the runtime changed.
  void recordChangedFile(const std::string& path);
};

}  // namespace ui
