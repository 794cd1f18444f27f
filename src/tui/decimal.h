#pragma once
// Decimal numbers for escape sequences, written straight into the output: no locale, no
// temporary string, on the renderer's per-cell path.
#include <string>

namespace tui {

// Appends v (not negative) in decimal.
inline void appendInt(std::string& out, int v) {
  char buf[12];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace tui
