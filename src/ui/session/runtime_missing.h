#pragma once
// A runtime that never came up: when the first one cannot be started or ends before its first
// frame, one error entry says which command was tried, what it last wrote on standard error
// and how to choose another.
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct Model;

inline constexpr std::size_t kStderrTailLines = 6;

// Keeps the line among the current runtime's last few lines of standard error.
void noteRuntimeLog(Model& m, std::string_view line);
// A frame arrived: this runtime works.
void noteRuntimeHeard(Model& m);
// The runtime could not be started (`why`), or ended before its first frame (`why` is its exit
// error, or empty): the entry, once, and only while no runtime ever answered.
void reportRuntimeMissing(Model& m, std::string_view why, bool started);
// The entry's text.
std::string runtimeMissingText(std::string_view command, std::string_view why, bool started,
                               const std::vector<std::string>& stderrTail);

}  // namespace ui
