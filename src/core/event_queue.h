#pragma once
// A bounded multi-producer queue that never blocks its producers for long: when it is full, the
// oldest entry is thrown away to make room (and counted). pushWithin gives a live consumer a
// short grace to make room first, so bursts (a flood of tokens arriving while the consumer
// renders) lose nothing; once a grace runs out the queue counts as stalled and drops at once
// until the consumer takes something again. Closing it lets consumers drain what is left;
// a closed and drained queue is finished. A notify function, called on the producer's thread
// outside the lock after every push and after close, lets an event loop wake and drain it itself.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace core {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds `value`, dropping the oldest entry when full. Returns false (and drops `value`)
  // once the queue is closed.
  bool push(T value) {
    std::shared_ptr<const std::function<void()>> notify;
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      if (items_.size() >= capacity_) {
        items_.pop_front();
        ++dropped_;
      }
      items_.push_back(std::move(value));
      notify = notify_;
    }
    cv_.notify_one();
    if (notify && *notify) (*notify)();
    return true;
  }

  // Like push, but when the queue is full waits up to `patience` for the consumer to make room
  // before dropping the oldest entry. A queue whose consumer let one grace run out drops at once
  // until the consumer pops again, so a stalled consumer costs the producer one grace, not one
  // per entry.
  template <typename Rep, typename Period>
  bool pushWithin(T value, std::chrono::duration<Rep, Period> patience) {
    std::shared_ptr<const std::function<void()>> notify;
    {
      std::unique_lock lock(mu_);
      if (closed_) return false;
      if (items_.size() >= capacity_ && !stalled_) {
        ++waitingProducers_;
        if (!space_.wait_for(lock, patience, [&] { return items_.size() < capacity_ || closed_; }))
          stalled_ = true;
        --waitingProducers_;
        if (closed_) return false;
      }
      if (items_.size() >= capacity_) {
        items_.pop_front();
        ++dropped_;
      }
      items_.push_back(std::move(value));
      notify = notify_;
    }
    cv_.notify_one();
    if (notify && *notify) (*notify)();
    return true;
  }

  // Marks the end of the stream; entries already queued stay readable. Idempotent.
  void close() {
    std::shared_ptr<const std::function<void()>> notify;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      notify = notify_;
    }
    cv_.notify_all();
    space_.notify_all();
    if (notify && *notify) (*notify)();
  }

  // The oldest entry, or nullopt when none is queued right now. Never blocks.
  std::optional<T> tryPop() {
    std::unique_lock lock(mu_);
    if (items_.empty()) return std::nullopt;
    return takeFront(lock);
  }

  // Waits for the oldest entry; nullopt once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    return takeFront(lock);
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Closed and drained: nothing more will ever come out.
  bool finished() const {
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

  // Entries thrown away because the queue was full.
  std::uint64_t dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
  }

  // Installs the wake-up function (empty to remove it). It must be cheap, must not block and
  // must not call back into a bridge that owns this queue. When entries are already waiting or
  // the queue is closed, it is called once right away so nothing queued before it is missed.
  void setNotify(std::function<void()> fn) {
    bool callNow = false;
    auto shared = std::make_shared<const std::function<void()>>(std::move(fn));
    {
      std::lock_guard lock(mu_);
      notify_ = shared;
      callNow = !items_.empty() || closed_;
    }
    if (callNow && *shared) (*shared)();
  }

 private:
  std::optional<T> takeFront(std::unique_lock<std::mutex>& lock) {
    T value = std::move(items_.front());
    items_.pop_front();
    stalled_ = false;
    const bool wake = waitingProducers_ > 0;
    lock.unlock();
    if (wake) space_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;     // items or close, for pop
  std::condition_variable space_;  // room, for pushWithin
  std::deque<T> items_;
  bool closed_ = false;
  bool stalled_ = false;
  int waitingProducers_ = 0;
  std::uint64_t dropped_ = 0;
  std::shared_ptr<const std::function<void()>> notify_;
};

}  // namespace core
