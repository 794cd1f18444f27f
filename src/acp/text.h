#pragma once
// Byte streams cut into what the frames carry: whole lines, bounded tails, cuts that never
// split a UTF-8 character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acp {

// The longest suffix of `s` of at most `maxBytes` that starts on a character boundary.
std::string_view utf8Tail(std::string_view s, std::size_t maxBytes);
// The longest prefix of `s` of at most `maxBytes` that ends on a character boundary.
std::string_view utf8Head(std::string_view s, std::size_t maxBytes);

// A word of a command line as a shell would need it to read it back, and words joined so.
std::string shellWord(const std::string& w);
std::string commandLine(const std::vector<std::string>& words);

// How deep objects and arrays nest in a JSON text (brackets inside strings not counted).
std::size_t jsonNesting(std::string_view s);
// Lines nested deeper than this are not read as JSON at all.
inline constexpr std::size_t kMaxJsonNesting = 64;

// Keeps the last `capBytes` bytes written to it, e.g. an agent's standard error.
class Tail {
 public:
  explicit Tail(std::size_t capBytes) : cap_(capBytes) {}
  void append(std::string_view bytes);
  // The last whole lines within `maxBytes`, on a character boundary, without the final "\n".
  std::string lastLines(std::size_t maxBytes) const;
  bool empty() const { return buf_.empty(); }

 private:
  std::size_t cap_;
  std::string buf_;
  bool cut_ = false;  // older bytes were dropped, so the first line may be partial
};

// Text that arrives in pieces, handed on in whole lines: the surface puts a line break
// between two output chunks, so a chunk must never end in the middle of a line.
class LineStream {
 public:
  // A line longer than this goes out in pieces of this size, so nothing grows without end.
  static constexpr std::size_t kMaxPartialBytes = 64 * 1024;
  // The complete lines `piece` finishes, without the last "\n"; nullopt when none.
  std::optional<std::string> feed(std::string_view piece);
  // Whatever is left after the last line break.
  std::string flush();

 private:
  std::string partial_;
};

}  // namespace acp

namespace acp {

// Splits what a pipe delivers into lines of at most `maxBytes`; a longer line is dropped
// whole (counted in `dropped`) instead of growing the buffer without end.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxBytes) : max_(maxBytes) {}
  // Calls `onLine` for each complete line (without "\n" and a trailing "\r").
  template <typename F>
  void feed(std::string_view bytes, F&& onLine) {
    while (!bytes.empty()) {
      const auto nl = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, nl);
      if (!discarding_) {
        if (buf_.size() + piece.size() > max_) {
          buf_.clear();
          buf_.shrink_to_fit();
          discarding_ = true;
          ++dropped;
        } else {
          buf_.append(piece);
        }
      }
      if (nl == std::string_view::npos) return;
      if (!discarding_) {
        std::string_view line = buf_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        onLine(line);
      }
      buf_.clear();
      discarding_ = false;
      bytes.remove_prefix(nl + 1);
    }
  }
  std::size_t dropped = 0;

 private:
  std::size_t max_;
  std::string buf_;
  bool discarding_ = false;
};

}  // namespace acp
