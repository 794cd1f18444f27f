// The stateful reader over decodeStep: buffering across reads, bracketed paste, the ESC timeout.
//
// Timeout policy for a partial sequence when no byte follows within kEscTimeout:
//   ESC                       → "esc"
//   ESC ESC ...               → "esc", then the rest is resolved again
//   ESC [ / ESC ] / ESC O     → "alt+[" / "alt+]" / "alt+O" (the user pressed Alt with that key)
//   ESC P|_|^|X ...           → "alt+P" (etc.), then the rest decodes as keys: we never ask
//                               the terminal for DCS/APC/PM/SOS replies, so this was typed
//   ESC [ … / ESC ] … longer → dropped: a terminal report cut off mid-way; typing it back
//                               would put escape garbage into the prompt
//   unfinished UTF-8          → U+FFFD
// A paste in progress never times out: its end marker may be megabytes away.
#include "tui/input.h"
#include "tui/input_detail.h"
#include "tui/text.h"

namespace tui {

using namespace input_detail;

namespace input_detail {

std::string normalizePaste(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  if (isValidUtf8(out)) return out;
  return validUtf8(out);
}

Step resolvePartial(std::string_view bytes) {
  const auto key = [](std::size_t consumed, std::string name) {
    return Step{{DecodeStatus::Complete, consumed, KeyMsg{std::move(name), ""}}};
  };
  if (bytes[0] != '\x1b')
    return Step{{DecodeStatus::Complete, bytes.size(), KeyMsg{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}};
  if (bytes.size() == 1 || bytes[1] == '\x1b') return key(1, "esc");
  const char c = bytes[1];
  switch (c) {
    case '[':
    case ']':
      if (bytes.size() == 2) return key(2, std::string("alt+") + c);
      return Step{{DecodeStatus::Invalid, bytes.size(), std::nullopt}};
    case 'O':
    case 'P':
    case '_':
    case '^':
    case 'X':
      return key(2, std::string("alt+") + c);
    default:
      return key(bytes.size(), "alt+\xEF\xBF\xBD");  // ESC + unfinished UTF-8
  }
}

}  // namespace input_detail

std::vector<InputEvent> InputReader::feed(std::string_view bytes, Clock::time_point now) {
  if (inPaste_)
    paste_.append(bytes);
  else
    buf_.append(bytes);
  std::vector<InputEvent> out;
  drain(out);
  // Any byte restarts the wait: the timeout measures silence, not the sequence's age.
  if (waiting())
    deadline_ = now + kEscTimeout;
  else
    deadline_.reset();
  return out;
}

std::optional<InputReader::Clock::time_point> InputReader::deadline() const { return deadline_; }

std::vector<InputEvent> InputReader::expire(Clock::time_point now) {
  std::vector<InputEvent> out;
  if (!deadline_ || now < *deadline_) return out;
  deadline_.reset();
  skip_ = Skip::None;
  for (;;) {
    drain(out);
    if (inPaste_ || pos_ >= buf_.size()) break;
    Step s = resolvePartial(std::string_view(buf_).substr(pos_));
    pos_ += s.d.consumed;
    if (s.d.event) out.push_back(std::move(*s.d.event));
  }
  compact();
  return out;
}

std::size_t InputReader::pending() const { return buf_.size() - pos_ + paste_.size(); }

bool InputReader::waiting() const { return !inPaste_ && (pos_ < buf_.size() || skip_ != Skip::None); }

void InputReader::drain(std::vector<InputEvent>& out) {
  for (;;) {
    if (inPaste_) {
      if (!finishPaste(out)) break;
      continue;
    }
    if (skip_ != Skip::None && !skipOverlong()) break;
    if (pos_ >= buf_.size()) break;
    Step s = decodeStep(std::string_view(buf_).substr(pos_));
    if (s.d.status == DecodeStatus::NeedMore) break;
    pos_ += s.d.consumed;
    if (s.d.event) out.push_back(std::move(*s.d.event));
    skip_ = s.skip;
    if (s.pasteStart) {
      inPaste_ = true;
      paste_.assign(buf_, pos_);
      pasteScan_ = 0;
      buf_.clear();
      pos_ = 0;
    }
  }
  compact();
}

// Searches only the bytes not searched before (keeping an overlap for a marker split across
// reads), so a long paste costs linear time however it is chopped up.
bool InputReader::finishPaste(std::vector<InputEvent>& out) {
  const std::size_t end = paste_.find(kPasteEnd, pasteScan_);
  if (end == std::string::npos) {
    pasteScan_ = paste_.size() >= kPasteEnd.size() ? paste_.size() - (kPasteEnd.size() - 1) : 0;
    return false;
  }
  out.push_back(PasteMsg{normalizePaste(std::string_view(paste_).substr(0, end))});
  buf_.assign(paste_, end + kPasteEnd.size());
  pos_ = 0;
  paste_.clear();
  paste_.shrink_to_fit();
  pasteScan_ = 0;
  inPaste_ = false;
  return true;
}

// Drops the rest of an overlong sequence; false while its end has not arrived yet.
bool InputReader::skipOverlong() {
  while (pos_ < buf_.size()) {
    const unsigned char b = static_cast<unsigned char>(buf_[pos_]);
    if (skip_ == Skip::Csi) {
      if (b >= 0x20 && b <= 0x3F) {
        ++pos_;
        continue;
      }
      if (b >= 0x40 && b <= 0x7E) ++pos_;  // the final byte ends it
      skip_ = Skip::None;
      return true;
    }
    if (b == '\a') {
      ++pos_;
      skip_ = Skip::None;
      return true;
    }
    if (b == 0x1B) {
      if (pos_ + 1 >= buf_.size()) return false;
      if (buf_[pos_ + 1] == '\\') pos_ += 2;
      skip_ = Skip::None;
      return true;
    }
    ++pos_;
  }
  return false;
}

void InputReader::compact() {
  if (pos_ >= buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 4096 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

}  // namespace tui
