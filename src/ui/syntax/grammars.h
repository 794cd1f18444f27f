#pragma once
// The languages code is coloured in: looked up by a fenced block's info string, by a file's
// path, or guessed from an unambiguous first line (a shebang). KORVANE_SYNTAX=off turns it off.
#include <string_view>

struct TSLanguage;

namespace ui::syntax {

struct Grammar {
  std::string_view name;            // the canonical name ("python")
  const TSLanguage* (*language)();  // null: coloured line by line (a diff)
  const char* query;                // its highlight queries, NUL-terminated
};

// The grammar named by `name` (a fence's language or one of its aliases, any case); null if none.
const Grammar* findGrammar(std::string_view name);
// The grammar of a file, from its name's extension (or its whole name: "Makefile" has none).
const Grammar* grammarForPath(std::string_view path);
// The grammar a text's first line names beyond doubt (a shebang such as "#!/usr/bin/env python3").
const Grammar* guessGrammar(std::string_view text);
// KORVANE_SYNTAX: "off" turns colours off; anything else (auto) keeps them wherever Markdown is.
bool syntaxEnabled();
// For tests: overrides what KORVANE_SYNTAX said.
void setSyntaxEnabled(bool on);

}  // namespace ui::syntax
