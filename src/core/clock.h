#pragma once
// "Now" and waiting go through a Clock so tests can move time instead of sleeping. Its time is
// the monotonic clock's: it measures intervals, and a change of the wall clock never stretches
// or cuts them.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace core {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Waits for d, or less when stop is requested.
  virtual void sleepFor(Duration d, std::stop_token stop = {}) = 0;
};

// The real monotonic clock; sleeping wakes early on a stop request.
class MonotonicClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(Duration d, std::stop_token stop = {}) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
  }
};

inline std::shared_ptr<Clock> steadyClock() {
  static const std::shared_ptr<Clock> kClock = std::make_shared<MonotonicClock>();
  return kClock;
}

// A clock that only moves when told to; sleeping advances it at once. Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 50)) : t_(start) {}
  TimePoint now() override {
    std::lock_guard lock(mu_);
    return t_;
  }
  void sleepFor(Duration d, std::stop_token = {}) override { advance(d); }
  void advance(Duration d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }

 private:
  std::mutex mu_;
  TimePoint t_;
};

}  // namespace core
