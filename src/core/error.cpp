/*
 * Joins a context and a cause with a colon; wrapping copies the cause's code unchanged, so it
 * survives repeated wrapping.
 */
#include "core/error.h"

#include <cstring>

namespace core {

Error systemError(std::string_view what, int errnoValue) {
  std::string text(what);
  text += ": ";
  text += std::strerror(errnoValue);
  return Error{std::move(text), errnoValue};
}

Error wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.text;
  return Error{std::move(text), cause.code};
}

}  // namespace core
