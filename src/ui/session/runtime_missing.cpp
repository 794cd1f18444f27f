/*
 * Keeps the last stderr lines of a runtime that has not answered yet and, if it fails in that
 * state, puts them into one error entry. While `heard` is set, lines are ignored and no entry is
 * made.
 */
#include "ui/session/runtime_missing.h"

#include "ui/base/runtime_command.h"
#include "ui/session/model.h"
#include "ui/text/fit.h"

namespace ui {

void noteRuntimeLog(Model& m, std::string_view line) {
  if (m.conn.heard) return;
  auto& tail = m.conn.stderrTail;
  tail.emplace_back(truncate(std::string(line), 200));
  // Each call adds one line, so removing one holds the limit: with 6 kept, a seventh pushes out
  // the oldest.
  if (tail.size() > kStderrTailLines) tail.erase(tail.begin());
}

void noteRuntimeHeard(Model& m) {
  m.conn.heard = true;
  m.conn.stderrTail.clear();
}

std::string runtimeMissingText(std::string_view command, std::string_view why, bool started,
                               const std::vector<std::string>& stderrTail) {
  std::string text = started ? "The runtime ended before it answered: " + std::string(command)
                             : "The runtime could not be started: " + std::string(command);
  if (!why.empty()) text += " (" + std::string(why) + ")";
  // What to do comes before the runtime's own words, which the warnings above show as well.
  text +=
      ".\nChoose one with -agent 'COMMAND' (an agent that speaks the Agent Client Protocol) or "
      "KORVANE_RUNTIME_CMD (a runtime of your own), or try the bundled demo runtime: "
      "KORVANE_RUNTIME_CMD=korvane-demo-runtime korvane-tui";
  if (!stderrTail.empty()) {
    text += "\nIts standard error ended with:";
    for (const auto& l : stderrTail) text += "\n  " + l;
  }
  return text;
}

void reportRuntimeMissing(Model& m, std::string_view why, bool started) {
  // `missingTold` keeps repeated failed attempts down to a single entry.
  if (m.conn.heard || m.conn.missingTold) return;
  m.conn.missingTold = true;
  m.script->addError(
      runtimeMissingText(runtimeCommandText(m.opts.workspace), why, started, m.conn.stderrTail));
  // The entry's text already holds copies of these lines; clearing them keeps them from mixing
  // with later output.
  m.conn.stderrTail.clear();
}

}  // namespace ui
