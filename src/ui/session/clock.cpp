/*
 * Gives the time from a replaceable function, or from the steady clock while none is set.
 */
#include "ui/session/clock.h"

namespace ui {

namespace {
std::function<TimePoint()>& clockFn() {
  static std::function<TimePoint()> fn;
  return fn;
}
}  // namespace

TimePoint now() {
  const auto& fn = clockFn();
  return fn ? fn() : SteadyClock::now();
}

void setClock(std::function<TimePoint()> clock) { clockFn() = std::move(clock); }

}  // namespace ui
