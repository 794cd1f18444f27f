#include "tui/frame_pacer.h"

#include <algorithm>

namespace tui {

using Clock = FramePacer::Clock;

FramePacer::FramePacer(int maxFps)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                (maxFps > 0 ? maxFps : 60)) {}

void FramePacer::changed(Clock::time_point now, Change how) {
  if (!pendingSince_) pendingSince_ = now;
  if (how == Change::Arrival) lastArrival_ = now;
}

double FramePacer::creditAt(Clock::time_point now) const {
  double credit = credit_;
  if (lastFrame_) credit += std::chrono::duration<double>(now - *lastFrame_) / interval_;
  return std::min(credit, kBurstFrames);
}

void FramePacer::drawn(Clock::time_point now, bool wrote) {
  pendingSince_.reset();
  if (!wrote) return;
  credit_ = std::max(creditAt(now) - 1, 0.0);
  lastFrame_ = now;
}

Clock::time_point FramePacer::readyAt() const {
  if (!lastFrame_) return Clock::time_point::min() + interval_;
  Clock::time_point at = *lastFrame_ + std::chrono::duration_cast<Clock::duration>(kBurstSpacing);
  if (credit_ < 1)
    at = std::max(at, *lastFrame_ + std::chrono::duration_cast<Clock::duration>((1 - credit_) * interval_));
  return at;
}

Clock::time_point FramePacer::drawAt() const {
  const Clock::time_point ready = readyAt();
  // An arrival since the pending changes began is waiting too: it is drawn when credit allows.
  if (lastArrival_ && *lastArrival_ >= *pendingSince_ && *lastArrival_ >= ready - kNearlyDue) return ready;
  // A change of the clock alone is drawn at once only when nothing streams and the bucket is
  // (nearly) full: the credit of a burst is kept for the stream that may follow (a reply right
  // after the prompt's own frames). A waiting arrival counts as streaming.
  const bool streaming = lastArrival_ && *pendingSince_ - *lastArrival_ < kStreamGapFrames * interval_;
  if (!streaming && creditAt(*pendingSince_) >= kBurstFrames - 1) return ready;
  return std::max(ready, *pendingSince_ + interval_);
}

std::optional<Clock::time_point> FramePacer::nextCheck(Clock::time_point now) const {
  if (!pendingSince_) return std::nullopt;
  // Until shortly before the budget allows a frame the loop does not watch for arrivals: it
  // looks again then.
  const Clock::time_point watchFrom = readyAt() - kNearlyDue;
  return now < watchFrom ? watchFrom : drawAt();
}

}  // namespace tui
