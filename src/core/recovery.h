#pragma once
// Recovery checks: while the runtime connection is down, a run tests network reachability and
// then the live stream session (endpoint + ownership lock, see lock.h) on a background thread.
// A run reports on two bounded queues: its steps (at most four) and then one outcome. The
// task closes the outcome queue and then the step queue when it ends; nothing else links it to
// the caller, so a caller that stops reading never blocks it, and a quitting caller never waits.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/dial.h"
#include "core/error.h"
#include "core/protocol.h"

namespace core {

enum class Stage { Network = 0, Session = 1 };

// "Network reachability", "Live stream session", or "Unknown stage" for any other value.
std::string title(Stage s);

enum class StageState {
  Pending = 0,
  Checking = 1,
  Passed = 2,
  Retrying = 3,
  Blocked = 4,
};

struct Step {
  Stage stage = Stage::Network;
  StageState state = StageState::Pending;
  std::string detail;
  std::string remedy;
  int attempt = 0;
  std::chrono::nanoseconds elapsed{0};
  Clock::TimePoint at{};
};

struct Outcome {
  bool ok = false;
  ::core::Stage blocked = Stage::Network;
  bool claimed = false;
};

// A bounded FIFO shared between one producer thread and its readers.
template <typename T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}

  // Blocks while full; false when the queue is closed.
  bool push(T v) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < cap_; });
    if (closed_) return false;
    items_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Blocks until an item arrives; nullopt once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return takeLocked();
  }

  // Never blocks; nullopt when nothing is queued right now.
  std::optional<T> tryPop() {
    std::lock_guard lock(mu_);
    return takeLocked();
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::optional<T> takeLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return v;
  }

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The receiving ends of one run.
struct RunQueues {
  std::shared_ptr<Queue<Step>> steps;       // capacity 8
  std::shared_ptr<Queue<Outcome>> outcome;  // capacity 1
};

// Built-in connectivity probes: public DNS resolvers by literal address, so no lookup is needed.
inline constexpr std::string_view kDefaultProbeAddrs = "1.1.1.1:53,8.8.8.8:53,9.9.9.9:53";
inline constexpr std::chrono::milliseconds kProbeTimeout{2500};
inline constexpr std::chrono::milliseconds kEndpointTimeout{4000};

// The probe list: KORVANE_PROBE_ADDRS (comma-separated host:port) when set, else the built-in
// list. Malformed entries are skipped; the result may be empty.
std::vector<std::string> probeEndpoints();

class Recovery {
 public:
  std::string workspace;
  std::string streamHost;  // from ResolveStreamHost; may be empty
  int attempt = 0;         // runs started so far
  // What ended the runtime when the surface knows it was the runtime's own doing (a protocol
  // problem, an exit of its own accord), as a sentence; empty when the drop is unexplained.
  // A network check that fails then names this as the cause instead of the network.
  std::string fault;

  // Seams: tests replace these so nothing dials out and no time passes.
  std::vector<std::string> probes = probeEndpoints();
  std::shared_ptr<Dialer> dialer = systemDialer();
  std::shared_ptr<Clock> clock = steadyClock();

  // Starts run number ++attempt on a detached thread and returns its queues at once.
  RunQueues run(std::stop_token ctx = {});

  Step runStage(std::stop_token ctx, Stage stage) const;
  Step checkNetwork(std::stop_token ctx) const;
  // The endpoint, then the workspace's SessionLock: claimed when free or abandoned, taken over
  // from a stale surface, refused to anyone else.
  Step checkSession(std::stop_token ctx) const;
};

// A sentence explaining a failed dial; nullopt means no probe produced an error.
std::string networkReason(const std::optional<Error>& err);

// KORVANE_AGENT_WS_URL, else KORVANE_WEBSOCKET_URL, the first not blank, trimmed; else "".
std::string resolveStreamHost();

// "host:port" to dial for a stream URL or host ("wss://h/x" -> "h:443"); "" when there is none.
std::string streamDialTarget(std::string_view raw);

}  // namespace core
