#pragma once
// The surface's notion of "now". Countdowns, elapsed times and the reconnection timer read it
// through here so that tests can set the time instead of sleeping. It is the monotonic clock:
// all of them are intervals, and a change of the wall clock must not stretch or cut them.
#include <chrono>
#include <functional>

namespace ui {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

TimePoint now();
// Replaces the clock (tests); an empty function restores the monotonic clock.
void setClock(std::function<TimePoint()> clock);
// A frame is drawn at one instant: from holdNow() until releaseNow(), now() answers the time
// of the hold, so what a frame marks as changed and what it draws read the same clock.
void holdNow();
void releaseNow();

}  // namespace ui
