#pragma once
// Terminal input decoding: bytes from the terminal → key, mouse, paste and reply messages.
//
// Two layers:
//   decodeInput(bytes)  pure; looks at the start of `bytes` and reports the first event, that
//                       more bytes are needed to decide, or that the bytes form a sequence we
//                       do not understand (consumed whole, no event).
//   InputReader         owns the unread buffer, the bracketed-paste state and the ESC
//                       timeout. It does no I/O and reads no clock: the caller passes `now`,
//                       polls until deadline(), then calls expire().
//
// Invariants: no input byte is ever lost silently except inside sequences we skip whole
// (unknown escapes, foreign OSC/DCS/APC strings, overlong CSI); nothing buffers without
// bound except a paste in progress; numeric fields are clamped, never overflow.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/messages.h"

namespace tui {

namespace input_detail {
enum class Skip : int;
}

using InputEvent = std::variant<KeyMsg, MouseMsg, PasteMsg, BackgroundColorMsg, KeyboardProtocolMsg,
                                ModeReportMsg, FocusMsg>;

enum class DecodeStatus { Complete, NeedMore, Invalid };

struct Decoded {
  DecodeStatus status;
  std::size_t consumed;  // bytes of the decided sequence (0 for NeedMore)
  std::optional<InputEvent> event;
};

// Decodes the first event of `bytes`.
//   Complete  `event` holds the event (absent for sequences that carry nothing for us, such as
//             a kitty key release); `consumed` bytes belong to it. A bracketed paste is
//             Complete only once its end marker is in `bytes` (InputReader does this
//             incrementally instead).
//   NeedMore  `bytes` is a proper prefix of a longer sequence; consumed = 0. Whether to wait
//             is the caller's business (InputReader times it out).
//   Invalid   an unknown, malformed or foreign sequence: consumed = the whole sequence (at
//             most 256 bytes of a CSI, 4096 of a string), no event.
Decoded decodeInput(std::string_view bytes);

// How long a lone ESC (or an ESC-prefixed partial sequence) waits for its next byte.
inline constexpr std::chrono::milliseconds kEscTimeout{25};

class InputReader {
 public:
  using Clock = std::chrono::steady_clock;

  // Appends bytes and returns every event they complete, in order.
  std::vector<InputEvent> feed(std::string_view bytes, Clock::time_point now);
  // When expire() must be called: `now` of the last feed + kEscTimeout while a lone ESC or a
  // partial sequence waits for more bytes; empty otherwise, and always empty while a paste is
  // in progress (a paste does not time out).
  std::optional<Clock::time_point> deadline() const;
  // Once `now` has reached deadline(), resolves what waits: a lone ESC is "esc", ESC + an
  // introducer alone is "alt+[" / "alt+]" / "alt+O", a longer cut-off terminal report is
  // dropped, unfinished UTF-8 is U+FFFD (details in input_reader.cpp). Before the deadline
  // it does nothing.
  std::vector<InputEvent> expire(Clock::time_point now);
  // Bytes held back, waiting for more input.
  std::size_t pending() const;

 private:
  void drain(std::vector<InputEvent>& out);
  bool finishPaste(std::vector<InputEvent>& out);
  bool skipOverlong();
  bool waiting() const;
  void compact();

  std::string buf_;
  std::size_t pos_ = 0;  // start of undecoded bytes in buf_
  std::optional<Clock::time_point> deadline_;
  bool inPaste_ = false;
  std::string paste_;          // raw paste bytes so far (before normalisation)
  std::size_t pasteScan_ = 0;  // paste_ bytes before this were searched for the end marker
  input_detail::Skip skip_{};  // the rest of an overlong sequence is still arriving (0: none)
};

}  // namespace tui
