// The turn's own bookkeeping.
#include "ui/session/turn.h"

#include <algorithm>
#include <chrono>

#include "ui/text/strings.h"

namespace ui {

double Turn::elapsedSeconds() const { return std::chrono::duration<double>(now() - started).count(); }

// A path already listed keeps its place, so changing that file again does not make it newer.
void Turn::recordChangedFile(const std::string& path) {
  const std::string p = trim(path);
  if (p.empty()) return;
  if (std::ranges::find(changedFiles, p) != changedFiles.end()) return;
  changedFiles.push_back(p);
  // A ninth path makes the erased range one long, so the oldest goes.
  if (changedFiles.size() > 8) changedFiles.erase(changedFiles.begin(), changedFiles.end() - 8);
}

}  // namespace ui
