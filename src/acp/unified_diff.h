#pragma once
// The unified diff of a file's old and new text, as a "diff" frame carries it.
#include <string>
#include <string_view>

namespace acp {

// "--- a/PATH", "+++ b/PATH", then the hunks with three lines of context; an empty old text is
// a new file ("--- /dev/null"). Empty when the texts are equal.
std::string unifiedDiff(std::string_view path, std::string_view oldText, std::string_view newText);

}  // namespace acp
