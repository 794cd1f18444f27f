/*
 * Narrows a view from both ends without copying, so the result still points into the caller's
 * text.
 */
#include "core/strings.h"

namespace core {

std::string_view trimAsciiSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace core
