/*
 * Decides which keys add text to a query, and shortens that text by whole characters.
 */
#include "ui/base/typing.h"

namespace ui {

bool typedText(const tui::KeyMsg& key) {
  if (key.text.empty()) return false;
  if (key.name.starts_with("ctrl+") || key.name.starts_with("alt+")) return false;
  for (unsigned char c : key.text)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

void dropLastChar(std::string& s) {
  if (s.empty()) return;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
}

}  // namespace ui
