#pragma once
// The surface's notion of "now". Countdowns, elapsed times and the reconnection timer read it
// through here so that tests can set the time instead of sleeping.
#include <chrono>
#include <functional>

namespace ui {

using SysClock = std::chrono::system_clock;
using TimePoint = SysClock::time_point;

TimePoint now();
// Replaces the clock (tests); an empty function restores the system clock.
void setClock(std::function<TimePoint()> clock);

}  // namespace ui
