/*
 * Turns bytes into padded base64 and back, each direction shifting its input through a small bit
 * accumulator.
 */
#include "core/base64.h"

#include <string>

namespace core {

namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::optional<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned value = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (const char c : text) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad != 0) return std::nullopt;  // data after the padding
    const char* at = c == '\0' ? nullptr : std::char_traits<char>::find(kDigits, 64, c);
    if (at == nullptr) return std::nullopt;
    // High bits that overflow are already used, as only the lowest `bits` still count. For "TQ==",
    // 19 and 16 make 1232, and 1232 >> 4 is 77, "M".
    value = (value << 6) | static_cast<unsigned>(at - kDigits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  if (pad > 2 || (text.size() % 4) != 0) return std::nullopt;
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  unsigned value = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kDigits[(value >> bits) & 63];
    }
  }
  // One or two leftover bytes leave 2 or 4 bits, shifted up to fill a last digit: "M" leaves 01,
  // which becomes 16, "Q".
  if (bits > 0) out += kDigits[(value << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace core
