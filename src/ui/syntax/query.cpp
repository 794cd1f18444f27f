/*
 * Runs a grammar's highlight query over a parse tree and returns the coloured byte ranges. The
 * first use of a grammar compiles its query into a cached Compiled, which holds one token per
 * capture id and one predicate list per pattern. After that, captures() walks the matches, drops
 * those whose predicates fail, looks up tokens by capture index and sorts what remains. The cache
 * is shared behind a lock, and its entries are only read once filled.
 */
#include "ui/syntax/query.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>

namespace ui::syntax {
namespace {

// A text predicate of one pattern: the capture it reads and what that capture's text must be.
struct Predicate {
  enum class Op { Eq, Match, AnyOf };
  Op op = Op::Eq;
  bool negated = false;
  std::uint32_t capture = 0;
  std::optional<std::uint32_t> other;  // #eq? @a @b
  std::vector<std::string> words;      // #eq? @a "x", #any-of?
  std::shared_ptr<std::regex> re;      // #match?; null when the library cannot read it
};

// Owns the query and deletes it once, hence no copying. The two vectors are indexed by the
// library's own capture ids and pattern indexes, so they must be filled in that order without
// gaps.
struct Compiled {
  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    if (query) ts_query_delete(query);
  }
  TSQuery* query = nullptr;
  std::vector<Token> tokens;                   // per capture id
  std::vector<std::vector<Predicate>> checks;  // per pattern
};

// A string of the query (its length is known only once it is looked up).
std::string_view stringOf(const TSQuery* q, std::uint32_t id) {
  // The view points into the query's own storage and is good only while the query lives;
  // predicatesOf copies the words it keeps.
  std::uint32_t len = 0;
  const char* s = ts_query_string_value_for_id(q, id, &len);
  return {s, len};
}

std::vector<Predicate> predicatesOf(const TSQuery* q, std::uint32_t pattern) {
  std::uint32_t count = 0;
  const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q, pattern, &count);
  std::vector<Predicate> out;
  std::uint32_t i = 0;
  while (i < count) {
    // Predicates lie end to end, each closed by a Done step. #eq? @a "x" is String, Capture,
    // String, Done, so end - i is 3 and the next one starts at end + 1.
    std::uint32_t end = i;
    while (end < count && steps[end].type != TSQueryPredicateStepTypeDone) ++end;
    // An operator, a capture, then strings or a capture.
    if (end - i >= 3 && steps[i].type == TSQueryPredicateStepTypeString &&
        steps[i + 1].type == TSQueryPredicateStepTypeCapture) {
      const std::string_view op = stringOf(q, steps[i].value_id);
      Predicate p;
      p.capture = steps[i + 1].value_id;
      p.negated = op.starts_with("not-");
      // "not-eq?" loses its first four characters and is then handled as "eq?".
      const std::string_view name = p.negated ? op.substr(4) : op;
      bool known = true;
      if (name == "eq?") {
        p.op = Predicate::Op::Eq;
      } else if (name == "match?") {
        p.op = Predicate::Op::Match;
      } else if (name == "any-of?") {
        p.op = Predicate::Op::AnyOf;
      } else {
        known = false;  // #set!, #is? and the like say nothing about colours
      }
      for (std::uint32_t k = i + 2; known && k < end; ++k) {
        if (steps[k].type == TSQueryPredicateStepTypeCapture) {
          p.other = steps[k].value_id;
        } else {
          p.words.emplace_back(stringOf(q, steps[k].value_id));
        }
      }
      if (known && p.op == Predicate::Op::Match && !p.words.empty()) {
        try {
          p.re = std::make_shared<std::regex>(p.words.front(), std::regex::ECMAScript | std::regex::optimize);
        } catch (const std::regex_error&) {
          p.re = nullptr;  // a pattern this library cannot read never matches
        }
      }
      if (known) out.push_back(std::move(p));
    }
    i = end + 1;
  }
  return out;
}

const Compiled* compiled(const Grammar& g) {
  static std::mutex lock;
  // Keyed by the grammar's address, so a Grammar must stay where it is. Entries are never erased,
  // which keeps the returned pointer good after the lock is released.
  static std::map<const Grammar*, std::unique_ptr<Compiled>> cache;
  const std::lock_guard hold(lock);
  auto& slot = cache[&g];
  // A slot with a null query records a failed compile: later calls get nullptr at once instead of
  // compiling again.
  if (slot) return slot->query ? slot.get() : nullptr;
  slot = std::make_unique<Compiled>();
  std::uint32_t offset = 0;
  TSQueryError error = TSQueryErrorNone;
  slot->query =
      ts_query_new(g.language(), g.query, static_cast<std::uint32_t>(std::strlen(g.query)), &offset, &error);
  if (!slot->query) return nullptr;
  const std::uint32_t n = ts_query_capture_count(slot->query);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(slot->query, i, &len);
    slot->tokens.push_back(tokenForCapture(std::string_view(name, len)));
  }
  const std::uint32_t patterns = ts_query_pattern_count(slot->query);
  for (std::uint32_t p = 0; p < patterns; ++p) slot->checks.push_back(predicatesOf(slot->query, p));
  return slot.get();
}

std::string_view nodeText(TSNode n, std::string_view text) {
  // Offsets are clamped to the text because substr throws when its start lies past the end.
  const std::uint32_t s =
      std::min<std::uint32_t>(ts_node_start_byte(n), static_cast<std::uint32_t>(text.size()));
  const std::uint32_t e =
      std::min<std::uint32_t>(ts_node_end_byte(n), static_cast<std::uint32_t>(text.size()));
  return text.substr(s, e > s ? e - s : 0);
}

bool holds(const Predicate& p, const TSQueryMatch& m, std::string_view text) {
  std::optional<std::string_view> a, b;
  for (std::uint16_t i = 0; i < m.capture_count; ++i) {
    if (m.captures[i].index == p.capture && !a) a = nodeText(m.captures[i].node, text);
    if (p.other && m.captures[i].index == *p.other && !b) b = nodeText(m.captures[i].node, text);
  }
  // A capture that took no part in this match leaves nothing to test, so the predicate holds,
  // negated or not.
  if (!a) return true;
  bool ok = false;
  switch (p.op) {
    case Predicate::Op::Eq:
      // With two captures and the second one absent, #eq? fails and #not-eq? holds.
      ok = p.other ? (b && *a == *b) : (!p.words.empty() && *a == p.words.front());
      break;
    case Predicate::Op::Match:
      // The search is unanchored: "^[A-Z]" tests only the start, while "[A-Z]" accepts a capital
      // anywhere. With a null regex, #match? fails and #not-match? holds.
      ok = p.re && std::regex_search(a->begin(), a->end(), *p.re);
      break;
    case Predicate::Op::AnyOf:
      ok = std::ranges::find(p.words, *a) != p.words.end();
      break;
  }
  return ok != p.negated;
}

bool numeric(TSNode n) {
  const std::string_view type = ts_node_type(n);
  return type.find("integer") != std::string_view::npos || type.find("float") != std::string_view::npos ||
         type.find("number") != std::string_view::npos;
}

}  // namespace

std::vector<Capture> captures(const Grammar& grammar, const TSTree* tree, std::string_view text,
                              std::uint32_t from, std::uint32_t to) {
  std::vector<Capture> out;
  const Compiled* c = compiled(grammar);
  if (!c || !tree) return out;
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_set_byte_range(cursor, from, to);
  ts_query_cursor_exec(cursor, c->query, ts_tree_root_node(tree));
  TSQueryMatch m;
  while (ts_query_cursor_next_match(cursor, &m)) {
    const auto& checks = c->checks[m.pattern_index];
    if (!std::ranges::all_of(checks, [&](const Predicate& p) { return holds(p, m, text); })) continue;
    for (std::uint16_t i = 0; i < m.capture_count; ++i) {
      Token t = c->tokens[m.captures[i].index];
      // Skipped only after the predicates ran, since they may read captures that have no colour.
      if (t == Token::None) continue;
      const TSNode n = m.captures[i].node;
      // Grammars that name their numbers constants still have them drawn as numbers.
      if (t == Token::Constant && numeric(n)) t = Token::Number;
      // Ranges are not clipped: a node spanning 5 to 40 is returned whole for a query of 10 to 20.
      out.push_back({ts_node_start_byte(n), ts_node_end_byte(n), m.pattern_index, t});
    }
  }
  ts_query_cursor_delete(cursor);
  // For 0-4 of pattern 5, 0-9 of pattern 7 and 0-4 of pattern 2, the order is 0-9, then pattern 2,
  // then pattern 5, so painting in order lets the inner node's later pattern win.
  std::ranges::stable_sort(out, [](const Capture& a, const Capture& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.pattern < b.pattern;
  });
  return out;
}

}  // namespace ui::syntax
