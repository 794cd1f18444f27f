#pragma once
// When the program loop draws: a frame as soon as something on screen changed, within a budget of
// maxFps frames a second on average.
//
// The budget is a bucket of frame credits refilled at maxFps a second. It holds a few, so a change
// after a quiet spell (a token after a pause, a key) is drawn at once, and a burst (a flood of
// tokens, a tool's output) gets frames a few milliseconds apart for its first tens of
// milliseconds instead of one per interval. Eight: a prompt's own frames (its echo, the turn's
// start) spend two just before the reply comes.
//
// Without credit, changes wait, and they are drawn with the first change that arrives once the
// budget allows a frame, or one frame interval after the first of them, whichever comes first:
// credit comes back at one frame per interval, so no change waits longer than that. Drawing at
// the moment credit comes back instead would put frames between arrivals: a stream of tokens
// every 10 ms against frames 16.7 ms apart would then make most tokens wait for a frame, where
// drawing at arrivals shows three tokens of five the moment they arrive. A change that arrives
// just before credit is back is drawn as soon as it is.
#include <chrono>
#include <optional>

namespace tui {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Credits the bucket holds, the shortest time between two frames of a burst, and how close to
  // the return of credit a change is drawn then rather than with the next one.
  static constexpr double kBurstFrames = 8;
  static constexpr auto kBurstSpacing = std::chrono::milliseconds(2);
  static constexpr auto kNearlyDue = std::chrono::milliseconds(2);

  // How a change came. An `Arrival` came in just now (a message, a key) and is drawn as soon as
  // the budget allows. A change that `CanWait` is one the loop noticed late (it was not
  // watching, so it may be older than now) or one the clock made (a spinner step, a countdown,
  // elapsed seconds). While arrivals keep coming (the last one less than kStreamGap ago) it is
  // drawn with the next one, or one frame interval after it was noticed: the clock's changes
  // then ride with a stream's frames instead of spending frames of their own. With no stream
  // there is nothing to wait for, and it is drawn as soon as the budget allows.
  enum class Change { Arrival, CanWait };
  static constexpr int kStreamGapFrames = 2;

  explicit FramePacer(int maxFps);

  // Something on screen changed, noticed at `now`.
  void changed(Clock::time_point now, Change how = Change::Arrival);
  // The frame for the pending changes is to be drawn at `now`.
  bool due(Clock::time_point now) const { return pendingSince_ && now >= drawAt(); }
  // The pending changes were drawn at `now`; `wrote`: a frame went out (it costs a credit).
  void drawn(Clock::time_point now, bool wrote);
  // When the loop must look again though nothing else happens; nullopt when nothing is pending.
  std::optional<Clock::time_point> nextCheck(Clock::time_point now) const;
  // False while changes wait and the budget is still some way off: another arrival cannot bring
  // the frame sooner, so the loop need not wake for each one.
  bool wantsArrivals(Clock::time_point now) const { return !pendingSince_ || now >= readyAt() - kNearlyDue; }
  bool pending() const { return pendingSince_.has_value(); }
  // The budget allows a frame at `now`: a loop busy with a long run of messages may stop to draw.
  bool allowsFrame(Clock::time_point now) const { return now >= readyAt(); }

 private:
  // Credit in the bucket at `now`.
  double creditAt(Clock::time_point now) const;
  // When the budget next allows a frame.
  Clock::time_point readyAt() const;
  // When the pending frame is drawn if nothing else arrives.
  Clock::time_point drawAt() const;

  Clock::duration interval_;
  double credit_ = kBurstFrames;  // as of the last frame
  std::optional<Clock::time_point> lastFrame_;
  std::optional<Clock::time_point> pendingSince_;  // the first change not drawn yet
  std::optional<Clock::time_point> lastArrival_;   // the newest arrival, drawn or not
};

}  // namespace tui
