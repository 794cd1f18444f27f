/*
 * Finds the grammar for a piece of code from a fence's name, a file path or a shebang line. Each
 * public lookup trims its input down to one key and searches a fixed table, where several keys may
 * lead to the same grammar; null means no match. The results point at constants that live as long
 * as the program, so callers may keep them and compare them by address. The switch for colouring
 * is held apart from this: the lookups answer the same whether it is on or off.
 */
#include "ui/syntax/grammars.h"

#include <array>
#include <cstdlib>
#include <string>

#include "ui/text/strings.h"

// The grammars' parsers and the queries the build embedded, named as those sources name them.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
// Declared with C linkage, so these names must match the linked symbols exactly.
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_bash();
const TSLanguage* tree_sitter_json();
extern const char korvane_query_c[];
extern const char korvane_query_cpp[];
extern const char korvane_query_python[];
extern const char korvane_query_javascript[];
extern const char korvane_query_typescript[];
extern const char korvane_query_tsx[];
extern const char korvane_query_rust[];
extern const char korvane_query_go[];
extern const char korvane_query_bash[];
extern const char korvane_query_json[];
}
// NOLINTEND(readability-identifier-naming)

namespace ui::syntax {
namespace {

// Holds the parser's function, not its result: nothing is called until a highlighter needs the
// language.
const Grammar kC{"c", tree_sitter_c, korvane_query_c};
const Grammar kCpp{"cpp", tree_sitter_cpp, korvane_query_cpp};
const Grammar kPython{"python", tree_sitter_python, korvane_query_python};
const Grammar kJavaScript{"javascript", tree_sitter_javascript, korvane_query_javascript};
const Grammar kTypeScript{"typescript", tree_sitter_typescript, korvane_query_typescript};
const Grammar kTsx{"tsx", tree_sitter_tsx, korvane_query_tsx};
const Grammar kRust{"rust", tree_sitter_rust, korvane_query_rust};
const Grammar kGo{"go", tree_sitter_go, korvane_query_go};
const Grammar kBash{"bash", tree_sitter_bash, korvane_query_bash};
const Grammar kJson{"json", tree_sitter_json, korvane_query_json};
// The null language makes the highlighter colour by line prefix instead of parsing, so the query
// goes unused.
const Grammar kDiff{"diff", nullptr, ""};

struct Name {
  std::string_view name;
  const Grammar* grammar;
};

// Names a fence may give a language by (lower case).
constexpr std::array kNames = {
    Name{"c", &kC},
    Name{"h", &kC},
    Name{"cpp", &kCpp},
    Name{"c++", &kCpp},
    Name{"cc", &kCpp},
    Name{"cxx", &kCpp},
    Name{"hpp", &kCpp},
    Name{"python", &kPython},
    Name{"py", &kPython},
    Name{"python3", &kPython},
    Name{"javascript", &kJavaScript},
    Name{"js", &kJavaScript},
    Name{"jsx", &kJavaScript},
    Name{"mjs", &kJavaScript},
    Name{"cjs", &kJavaScript},
    Name{"node", &kJavaScript},
    Name{"typescript", &kTypeScript},
    Name{"ts", &kTypeScript},
    Name{"mts", &kTypeScript},
    Name{"cts", &kTypeScript},
    Name{"tsx", &kTsx},
    Name{"rust", &kRust},
    Name{"rs", &kRust},
    Name{"go", &kGo},
    Name{"golang", &kGo},
    Name{"bash", &kBash},
    Name{"sh", &kBash},
    Name{"shell", &kBash},
    Name{"zsh", &kBash},
    Name{"console", &kBash},
    Name{"json", &kJson},
    Name{"jsonc", &kJson},
    Name{"diff", &kDiff},
    Name{"patch", &kDiff},
    Name{"udiff", &kDiff},
};

// File name extensions (lower case, without the dot).
constexpr std::array kExtensions = {
    Name{"c", &kC},
    Name{"h", &kC},
    Name{"cc", &kCpp},
    Name{"cpp", &kCpp},
    Name{"cxx", &kCpp},
    Name{"c++", &kCpp},
    Name{"hh", &kCpp},
    Name{"hpp", &kCpp},
    Name{"hxx", &kCpp},
    Name{"ipp", &kCpp},
    Name{"py", &kPython},
    Name{"pyi", &kPython},
    Name{"js", &kJavaScript},
    Name{"jsx", &kJavaScript},
    Name{"mjs", &kJavaScript},
    Name{"cjs", &kJavaScript},
    Name{"ts", &kTypeScript},
    Name{"mts", &kTypeScript},
    Name{"cts", &kTypeScript},
    Name{"tsx", &kTsx},
    Name{"rs", &kRust},
    Name{"go", &kGo},
    Name{"sh", &kBash},
    Name{"bash", &kBash},
    Name{"zsh", &kBash},
    Name{"json", &kJson},
    Name{"diff", &kDiff},
    Name{"patch", &kDiff},
};

// Programs a shebang may run (the interpreter's base name, a version suffix dropped).
constexpr std::array kInterpreters = {
    Name{"python", &kPython},   Name{"python3", &kPython},     Name{"python2", &kPython},
    Name{"node", &kJavaScript}, Name{"bash", &kBash},          Name{"sh", &kBash},
    Name{"zsh", &kBash},        Name{"dash", &kBash},          Name{"ksh", &kBash},
    Name{"deno", &kTypeScript}, Name{"ts-node", &kTypeScript},
};

// Compares exactly and returns the first match, so callers must lower the case first where the
// input may hold capitals, as the keys are lower case.
template <std::size_t N>
const Grammar* lookup(const std::array<Name, N>& table, std::string_view key) {
  for (const Name& n : table)
    if (n.name == key) return n.grammar;
  return nullptr;
}

// The environment is read once, on the first call; later changes to the variable have no effect.
// Handing out a reference lets the setter overwrite the same value. An unset variable counts as
// on.
int& enabledFlag() {
  static int flag = [] {
    const char* v = std::getenv("KORVANE_SYNTAX");
    return v != nullptr && lowerASCII(v) == "off" ? 0 : 1;
  }();
  return flag;
}

}  // namespace

const Grammar* findGrammar(std::string_view name) {
  // An info string's first word names the language: "python title=x.py", "{.rust}".
  const std::size_t from = name.find_first_not_of("{. \t");
  // Nothing but braces, dots and blanks, or an empty string, names no language.
  if (from == std::string_view::npos) return nullptr;
  name = name.substr(from);
  // "{.rust .numbered}" has become "rust .numbered}" by now and is cut at the blank to "rust".
  name = name.substr(0, name.find_first_of(" \t{},"));
  // A leading comma leaves an empty word here. The length limit turns away long words before they
  // are copied to lower case; the longest key in the table has 10 characters.
  if (name.empty() || name.size() > 16) return nullptr;
  return lookup(kNames, lowerASCII(name));
}

const Grammar* grammarForPath(std::string_view path) {
  // Both kinds of slash end a folder name, so a dot in a folder is not taken for an extension.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // Turns away names with no dot, a leading dot as the last one (".bashrc"), nothing after the
  // dot, or more than 7 characters after it. "src/Main.CPP" passes and is looked up as "cpp".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= base.size() || base.size() - dot > 8)
    return nullptr;
  return lookup(kExtensions, lowerASCII(base.substr(dot + 1)));
}

// Looks only at a first line that starts with "#!" at the very first byte. For "#!/usr/bin/env -S
// python3.12 -u" the first word gives "env", "-S" is skipped, and "python3.12" loses its last
// character until "python3" is found in the table.
const Grammar* guessGrammar(std::string_view text) {
  if (!text.starts_with("#!")) return nullptr;
  std::string_view line = text.substr(2);
  line = line.substr(0, line.find('\n'));
  std::string_view program;
  // "#!/usr/bin/env [-S] python3 -u" or "#!/bin/bash -e": the program is the interpreter's
  // base name, or the first word after env.
  std::size_t pos = 0;
  // Returns the next word between blanks and moves pos past it. At the end of the line it returns
  // an empty view, and goes on doing so, which also ends the loop that skips options.
  auto word = [&]() -> std::string_view {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return {};
    const std::size_t end = std::min(line.find_first_of(" \t", pos), line.size());
    const std::string_view w = line.substr(pos, end - pos);
    pos = end;
    return w;
  };
  std::string_view first = word();
  first = first.substr(first.find_last_of('/') == std::string_view::npos ? 0 : first.find_last_of('/') + 1);
  program = first;
  if (first == "env") {
    program = word();
    while (program.starts_with('-')) program = word();
  }
  // "python3.12": the version after the name does not change the language.
  while (!program.empty() && ((program.back() >= '0' && program.back() <= '9') || program.back() == '.') &&
         !lookup(kInterpreters, program))
    program.remove_suffix(1);
  // A name made only of digits and dots has been trimmed to nothing by now.
  return program.empty() ? nullptr : lookup(kInterpreters, program);
}

bool syntaxEnabled() { return enabledFlag() != 0; }
// The getter's first read of the environment happens before this assignment, so it cannot undo the
// override later.
void setSyntaxEnabled(bool on) { enabledFlag() = on ? 1 : 0; }

}  // namespace ui::syntax
