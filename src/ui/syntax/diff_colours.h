#pragma once
// A unified diff drawn with syntax colours: each side (context and removed lines, context and
// added lines) is parsed as the file's language, the +/- markers keep the diff's colours so
// additions and removals still read at a glance, and the words that changed inside a removed
// line and the added line that replaced it are drawn on a tint of those colours.
#include <string>
#include <string_view>
#include <vector>

#include "ui/syntax/grammars.h"

namespace ui::syntax {

// Whether diffs are drawn in colour: the runtime declares Markdown (set when its ready frame
// says so) and KORVANE_SYNTAX is not off.
bool diffColours();
void setDiffColours(bool on);

// Each line of `diff` (no trailing line break) styled, uncut.
std::vector<std::string> colourDiffLines(std::string_view diff, const Grammar& grammar);

// The bytes of `a` and of `b` outside their longest common run of words: changed[i] for a
// byte of a, then of b (a word: a run of letters, digits and '_', or any other one character).
std::pair<std::vector<bool>, std::vector<bool>> changedWords(std::string_view a, std::string_view b);

}  // namespace ui::syntax
