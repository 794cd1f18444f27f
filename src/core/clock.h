#pragma once
// "Now" and waiting go through a Clock so tests can move time instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace core {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  using duration = std::chrono::system_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() = 0;
  // Waits for d, or less when stop is requested.
  virtual void sleepFor(duration d, std::stop_token stop = {}) = 0;
};

// The real wall clock; sleeping wakes early on a stop request.
class SystemClock final : public Clock {
 public:
  time_point now() override { return std::chrono::system_clock::now(); }
  void sleepFor(duration d, std::stop_token stop = {}) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
  }
};

inline std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

// A clock that only moves when told to; sleeping advances it at once. Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(time_point start = time_point{} + std::chrono::hours(24 * 365 * 50)) : t_(start) {}
  time_point now() override {
    std::lock_guard lock(mu_);
    return t_;
  }
  void sleepFor(duration d, std::stop_token = {}) override { advance(d); }
  void advance(duration d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }

 private:
  std::mutex mu_;
  time_point t_;
};

}  // namespace core
