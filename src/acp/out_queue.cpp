#include "acp/out_queue.h"

#include <unistd.h>

#include <cerrno>

namespace acp {

bool OutQueue::flush(int fd) {
  while (sent_ < buf_.size()) {
    const ssize_t n = ::write(fd, buf_.data() + sent_, buf_.size() - sent_);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    sent_ += static_cast<std::size_t>(n);
  }
  // The written front goes once it is most of the buffer, so each byte moves O(1) times.
  if (sent_ == buf_.size()) {
    buf_.clear();
    sent_ = 0;
  } else if (sent_ > buf_.size() / 2) {
    buf_.erase(0, sent_);
    sent_ = 0;
  }
  return true;
}

}  // namespace acp
