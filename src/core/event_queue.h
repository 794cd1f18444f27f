#pragma once
// A bounded multi-producer queue that never loses an entry. Every new entry is first offered to
// a fold function that may merge it into the newest queued entry, whether or not the queue is
// full (a stream of small pieces becomes one bigger piece, nothing of it lost), so a consumer
// that falls behind a flood takes what came meanwhile in one piece instead of one by one. When
// it cannot be folded and the queue is full,
// the producer waits until the consumer makes room. Waiting is back-pressure: a producer reading a
// pipe stops reading, so the writer is slowed instead of losing output. stopWaiting ends all
// waiting for good, for producers that have only a bounded amount left and may have nobody
// reading any more. Closing the queue lets consumers drain what is left; a closed and drained
// queue is finished. A notify function, called on the producer's thread outside the lock after
// every push and after close, lets an event loop wake and drain it itself.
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
  // Merges `value` into `newest` and returns true, or leaves both alone and returns false.
  using Fold = std::function<bool(T& newest, T& value)>;

  explicit BoundedQueue(std::size_t capacity, Fold fold = {})
      : capacity_(capacity == 0 ? 1 : capacity), fold_(std::move(fold)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds `value`: folded into the newest entry if the fold function allows, else queued; when the
  // queue is full the call waits for room (or for close or stopWaiting; after stopWaiting the
  // entry is added beyond the capacity). Returns false (and drops `value`) once the queue is
  // closed.
  bool push(T value) {
    std::shared_ptr<const std::function<void()>> notify;
    {
      std::unique_lock lock(mu_);
      if (closed_) return false;
      if (fold_ && !items_.empty() && fold_(items_.back(), value)) {
        ++folded_;
      } else if (items_.size() < capacity_) {
        items_.push_back(std::move(value));
      } else {
        ++waitingProducers_;
        space_.wait(lock, [&] { return items_.size() < capacity_ || closed_ || !waits_; });
        --waitingProducers_;
        if (closed_) return false;
        items_.push_back(std::move(value));
      }
      notify = notify_;
    }
    cv_.notify_one();
    if (notify && *notify) (*notify)();
    return true;
  }

  // From now on push never waits; a producer waiting for room goes on at once.
  void stopWaiting() {
    {
      std::lock_guard lock(mu_);
      waits_ = false;
    }
    space_.notify_all();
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

  // Entries merged into another.
  std::uint64_t folded() const {
    std::lock_guard lock(mu_);
    return folded_;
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
    const bool wake = waitingProducers_ > 0;
    lock.unlock();
    if (wake) space_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  const Fold fold_;
  mutable std::mutex mu_;
  std::condition_variable cv_;     // items or close, for pop
  std::condition_variable space_;  // room, close or no more waiting, for push
  std::deque<T> items_;
  bool closed_ = false;
  bool waits_ = true;
  int waitingProducers_ = 0;
  std::uint64_t folded_ = 0;
  std::shared_ptr<const std::function<void()>> notify_;
};

}  // namespace core
