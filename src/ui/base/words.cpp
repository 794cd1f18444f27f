/*
 * Splits a line in one pass over its bytes; the quote and backslash branches move the index past
 * what they consume. The current word gathers in word, while inWord tells whether one has begun,
 * which an empty word cannot show.
 */
#include "ui/base/words.h"

#include <utility>

namespace ui {

core::Result<std::vector<std::string>> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      continue;
    }
    if (c == '\\') {
      if (i + 1 == line.size()) return core::fail("a trailing backslash");
      // A backslash-newline joins two lines: it neither starts nor ends a word.
      if (line[++i] == '\n') continue;
      inWord = true;
      word += line[i];
      continue;
    }
    // Set before the quotes are looked at, so a '' b gives three words, the middle one empty.
    // Quoted parts join their neighbours: a'b c'd is the single word ab cd.
    inWord = true;
    if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return core::fail("an unterminated single quote");
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    if (c == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return core::fail("an unterminated double quote");
        const char d = line[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < line.size()) {
          const char n = line[i + 1];
          if (n == '$' || n == '`' || n == '"' || n == '\\' || n == '\n') {
            ++i;
            if (n != '\n') word += n;
            continue;
          }
        }
        word += d;
      }
      continue;
    }
    word += c;
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace ui
