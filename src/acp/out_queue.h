#pragma once
// What waits to be written to one peer. Writes never wait: the loop polls for room and writes
// what the pipe takes, so a peer that stops reading holds up only its own queue.
#include <cstddef>
#include <string>
#include <string_view>

namespace acp {

class OutQueue {
 public:
  void push(std::string_view bytes) { buf_.append(bytes); }
  std::size_t size() const { return buf_.size() - sent_; }
  bool empty() const { return size() == 0; }
  // Writes what non-blocking `fd` takes now; false when the peer is gone.
  bool flush(int fd);
  void clear() {
    buf_.clear();
    buf_.shrink_to_fit();
    sent_ = 0;
  }

 private:
  std::string buf_;
  std::size_t sent_ = 0;  // bytes at the front already written
};

}  // namespace acp
