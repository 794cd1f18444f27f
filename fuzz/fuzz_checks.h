#pragma once
// Checks shared by the fuzz targets that look at drawn text.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tui/text.h"

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* target, const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  near: ");
    for (unsigned char c : detail.substr(0, 400)) std::fprintf(stderr, "\\x%02x", c);
    std::fprintf(stderr, "\n");
  }
  std::abort();
}

// Drawn text must be valid UTF-8 holding no escape sequence but SGR ("ESC [ digits ; : m") and
// no C0 or C1 control but the line break. Returns what is wrong, or nullptr; `at` is where.
inline const char* unsafeText(std::string_view s, std::size_t& at) {
  if (!tui::isValidUtf8(s)) {
    at = 0;
    return "the text is not valid UTF-8";
  }
  std::size_t i = 0;
  while (i < s.size()) {
    at = i;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B) {
      std::size_t j = i + 1;
      if (j >= s.size() || s[j] != '[') return "the text holds a non-CSI escape";
      ++j;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == ':')) ++j;
      if (j >= s.size() || s[j] != 'm') return "the text holds a CSI other than SGR";
      i = j + 1;
      continue;
    }
    if ((c < 0x20 && c != '\n') || c == 0x7F) return "the text holds a control character";
    std::size_t next = i;
    const char32_t cp = tui::decodeRune(s, next);
    if (cp >= 0x80 && cp <= 0x9F) return "the text holds a C1 control";
    i = next;
  }
  return nullptr;
}

inline void checkSafe(const char* target, std::string_view s) {
  std::size_t at = 0;
  if (const char* what = unsafeText(s, at)) fail(target, what, s.substr(at));
}

}  // namespace fuzzcheck
