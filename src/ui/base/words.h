#pragma once
// Word splitting for the command lines the user gives (the editor, an agent).
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ui {

// Splits a command line into words the way a POSIX shell does, without expanding anything:
// blanks separate words; '…' keeps everything literally; "…" keeps everything but a
// backslash before $ ` " \ or a line break; a backslash outside quotes keeps the next
// character (a backslash-newline vanishes). "$HOME", "~" and "*" stay as they are. Errors:
// an unterminated quote, a trailing backslash.
core::Result<std::vector<std::string>> splitWords(std::string_view line);

}  // namespace ui
