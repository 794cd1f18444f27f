/*
 * Splits both texts into lines, lets dtl compare them and prints its hunks below a header written
 * here.
 */
#include "acp/unified_diff.h"

#include <sstream>
#include <vector>

#include <dtl/dtl.hpp>

namespace acp {

namespace {

// A final line break adds no empty line, so "a\nb\n" gives two lines, while blank lines in between
// are kept.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::string unifiedDiff(std::string_view path, std::string_view oldText, std::string_view newText) {
  if (oldText == newText) return {};
  const std::vector<std::string> a = splitLines(oldText), b = splitLines(newText);
  dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
  // Switches dtl to its mode for large inputs, so it has to come before compose(), whose result
  // the hunks are then built from.
  diff.onHuge();
  diff.compose();
  diff.composeUnifiedHunks();
  std::ostringstream out;
  out << (oldText.empty() ? std::string("--- /dev/null") : "--- a/" + std::string(path)) << "\n";
  out << "+++ b/" << path << "\n";
  diff.printUnifiedFormat(out);
  return out.str();
}

}  // namespace acp
