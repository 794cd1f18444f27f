#pragma once
// A grammar's highlight queries, compiled once, and the captures of a parse they yield: text
// predicates (#eq?, #match?, #any-of? and their negations) checked here, as the library leaves
// them to its caller.
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/syntax/grammars.h"
#include "ui/syntax/highlight.h"

struct TSTree;

namespace ui::syntax {

struct Capture {
  std::uint32_t start, end;  // bytes
  std::uint32_t pattern;
  Token token;
};

// The captures of `tree`'s nodes reaching into text[from, to), in the order they are to be
// painted: outer nodes before the nodes inside them, and of one node, earlier patterns first.
std::vector<Capture> captures(const Grammar& grammar, const TSTree* tree, std::string_view text,
                              std::uint32_t from, std::uint32_t to);

}  // namespace ui::syntax
