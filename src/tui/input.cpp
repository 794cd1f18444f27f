#include "tui/input.h"

namespace tui {

Decoded decodeInput(std::string_view bytes) {
  if (bytes.empty()) return {DecodeStatus::NeedMore, 0, std::nullopt};
  return {DecodeStatus::Invalid, 1, std::nullopt};
}

std::vector<InputEvent> InputReader::feed(std::string_view bytes, Clock::time_point now) {
  buf_.append(bytes);
  std::vector<InputEvent> out;
  drain(out, now);
  return out;
}

std::optional<InputReader::Clock::time_point> InputReader::deadline() const { return deadline_; }

std::vector<InputEvent> InputReader::expire(Clock::time_point) { return {}; }

std::size_t InputReader::pending() const { return buf_.size() - pos_ + paste_.size(); }

void InputReader::drain(std::vector<InputEvent>&, Clock::time_point) {}
void InputReader::feedPaste(std::vector<InputEvent>&) {}

}  // namespace tui
