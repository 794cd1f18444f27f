#pragma once
// UTF-8 checks shared by the frame reader and writer: outside input is never trusted to be
// valid, and every invalid sequence becomes U+FFFD (one per maximal invalid subpart).
#include <cstddef>
#include <string>
#include <string_view>

namespace core {

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting with the non-ASCII byte at `pos`, or 0 with `bad`
// set to the length of the maximal invalid subpart to replace.
std::size_t utf8SeqLen(std::string_view s, std::size_t pos, std::size_t& bad);

// Index of the first byte that starts an invalid sequence, or npos.
std::size_t firstInvalidUtf8(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

}  // namespace core
