#pragma once
// Small string helpers shared by the session code.
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Unicode White_Space.
bool isSpaceChar(char32_t c);
// The view without Unicode white space at either end.
std::string_view trimView(std::string_view s);
// Unicode white space removed at both ends.
std::string trim(std::string_view s);
// The lines with `sep` between them.
std::string join(const std::vector<std::string>& lines, std::string_view sep);
// Pieces between runs of white space.
std::vector<std::string> fields(std::string_view s);
// ASCII lower case (key names and command words are ASCII).
std::string lowerASCII(std::string_view s);
// Unicode lower case.
std::string lower(std::string_view s);
// A duration as 0s, 45s, 1m5s, 2h0m3s (seconds rounded to the nearest, halves away from zero).
std::string compactDuration(double seconds);
// "1 line", "3 lines".
std::string plural(long long n, const std::string& noun);
// The last element of a path ("" for "", "/" for "/").
std::string baseName(std::string_view path);
// Tabs as the styling layer draws them (4 blanks), so widths measured on the result match the
// screen. Text without a tab is returned as it came.
std::string expandTabs(std::string s);

}  // namespace ui
