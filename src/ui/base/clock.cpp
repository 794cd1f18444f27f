#include "ui/base/clock.h"

#include <atomic>

namespace ui {

namespace {
std::function<TimePoint()>& clockFn() {
  static std::function<TimePoint()> fn;
  return fn;
}

// The held instant, in ticks of the clock; kNone when nothing is held. Atomic because workers
// may read the time while the loop holds it.
constexpr SteadyClock::rep kNone = SteadyClock::duration::min().count();
std::atomic<SteadyClock::rep>& held() {
  static std::atomic<SteadyClock::rep> at{kNone};
  return at;
}

TimePoint running() {
  const auto& fn = clockFn();
  return fn ? fn() : SteadyClock::now();
}
}  // namespace

TimePoint now() {
  const SteadyClock::rep at = held().load(std::memory_order_relaxed);
  return at == kNone ? running() : TimePoint(SteadyClock::duration(at));
}

void setClock(std::function<TimePoint()> clock) {
  clockFn() = std::move(clock);
  releaseNow();
}

void holdNow() { held().store(running().time_since_epoch().count(), std::memory_order_relaxed); }

void releaseNow() { held().store(kNone, std::memory_order_relaxed); }

}  // namespace ui
