#pragma once
// Errors are values. An Error carries its text and, when the system produced it, the errno
// value, so a caller can still ask "was this ECONNREFUSED?" through any number of wrappings.
#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace core {

struct Error {
  std::string text;
  int code = 0;  // errno of the root cause, 0 when none

  const std::string& message() const { return text; }
  bool is(int errnoValue) const { return code != 0 && code == errnoValue; }
};

// An error from a failed system call: "<what>: <strerror>" with the errno kept.
Error systemError(std::string_view what, int errnoValue = errno);

// "<context>: <cause>", keeping the cause's errno.
Error wrap(std::string_view context, const Error& cause);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text), 0}); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace core
