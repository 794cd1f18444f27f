/*
 * Accepts a tick only when its id and tag match, then changes the tag, so the next step needs a
 * fresh tick().
 */
#include "tui/spinner.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace tui {

namespace {
int nextSpinnerId() {
  static std::atomic<int> last{0};
  // Ids start at 1, so a default SpinnerTickMsg, with id 0, starts no spinner.
  return ++last;
}
}  // namespace

Spinner::Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval, Style style)
    : frames_(std::move(frames)),
      interval_(std::max(interval, std::chrono::milliseconds(1))),
      style_(std::move(style)),
      id_(nextSpinnerId()) {}

std::optional<std::chrono::milliseconds> Spinner::update(const SpinnerTickMsg& msg) {
  if (msg.id != id_ || msg.tag != tag_) return std::nullopt;
  // Wraps to 0 by hand, since signed overflow is undefined.
  tag_ = tag_ == std::numeric_limits<int>::max() ? 0 : tag_ + 1;
  // Without frames the modulo would divide by zero.
  if (!frames_.empty()) frame_ = (frame_ + 1) % frames_.size();
  return interval_;
}

std::string Spinner::view() const {
  if (frames_.empty()) return "";
  return style_.render(frames_[frame_]);
}

}  // namespace tui
