#pragma once
// String helpers for machine text: protocol lines, lock files, settings.
#include <string_view>

namespace core {

// `s` without ASCII white space (blank, \t, \n, \v, \f, \r) at either end.
std::string_view trimAsciiSpace(std::string_view s);

}  // namespace core
