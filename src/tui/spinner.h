#pragma once
// An animated busy indicator.
//
// A spinner advances on SpinnerTickMsg. Each spinner has a process-unique id, and a tag that
// changes on every accepted tick, so one chain of ticks drives it: a duplicate or stale tick
// (another chain, another spinner) is ignored. The widget schedules nothing itself; the
// application turns the returned delay into a timer:
//
//   start:     deliver spin.tick()
//   on a tick: if (auto delay = spin.update(msg)) schedule spin.tick() after *delay
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tui/style.h"

namespace tui {

struct SpinnerTickMsg {
  int id = 0;
  int tag = 0;
};

class Spinner {
 public:
  // An interval below 1 ms is raised to 1 ms (a zero delay would spin the loop).
  Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval, Style style = {});

  int id() const { return id_; }
  std::chrono::milliseconds interval() const { return interval_; }
  const std::vector<std::string>& frames() const { return frames_; }
  std::size_t frameIndex() const { return frame_; }

  // The tick that continues (or starts) this spinner's current chain.
  SpinnerTickMsg tick() const { return {id_, tag_}; }
  // Advances one frame when the tick belongs to the current chain and returns the delay until
  // the next tick; otherwise changes nothing and returns nullopt.
  std::optional<std::chrono::milliseconds> update(const SpinnerTickMsg& msg);

  // The current frame, styled ("" without frames).
  std::string view() const;

 private:
  std::vector<std::string> frames_;
  std::chrono::milliseconds interval_;
  Style style_;
  int id_;
  int tag_ = 0;
  std::size_t frame_ = 0;
};

}  // namespace tui
