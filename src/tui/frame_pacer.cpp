#include "tui/frame_pacer.h"

#include <algorithm>

namespace tui {

using Clock = FramePacer::Clock;

FramePacer::FramePacer(int maxFps)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                (maxFps > 0 ? maxFps : 60)) {}

void FramePacer::changed(Clock::time_point now, Change how) {
  if (!pendingSince_) pendingSince_ = now;
  if (how == Change::Arrival) lastArrival_ = newestArrival_ = now;
}

void FramePacer::drawn(Clock::time_point now, bool wrote) {
  pendingSince_.reset();
  lastArrival_.reset();
  if (!wrote) return;
  double credit = credit_;
  if (lastFrame_) credit += std::chrono::duration<double>(now - *lastFrame_) / interval_;
  credit_ = std::max(std::min(credit, kBurstFrames) - 1, 0.0);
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
  if (lastArrival_ && *lastArrival_ >= ready - kNearlyDue) return ready;
  const bool streaming = newestArrival_ && *pendingSince_ - *newestArrival_ < kStreamGapFrames * interval_;
  if (!lastArrival_ && !streaming) return ready;  // nothing to wait for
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
