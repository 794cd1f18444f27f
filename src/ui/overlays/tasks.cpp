// The background-work overlay (Ctrl+T, /tasks): the running turn and the subagents; its rows,
// its keys and its box.
#include <limits>

#include "ui/session/model.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

std::vector<core::ListItem> Model::taskItems() const {
  std::vector<core::ListItem> rows;
  rows.reserve(runtime.agents.size() + 1);
  if (turn.busy) {
    core::ListItem current;
    current.id = "turn";
    current.label =
        "Turn " +
        std::to_string(turn.turns < std::numeric_limits<long long>::max() ? turn.turns + 1 : turn.turns);
    const double secs = turn.elapsedSeconds();
    current.detail = (turn.activeJob.empty() ? std::string("running") : turn.activeJob) + " · " +
                     compactDuration(secs) + " elapsed";
    current.active = true;
    rows.push_back(std::move(current));
  }
  for (const auto& [name, on] : runtime.agents) {
    (void)on;
    core::ListItem row;
    row.id = name;
    row.label = name;
    row.detail = "subagent running";
    rows.push_back(std::move(row));
  }
  return rows;
}

Cmd Model::handleTasksKey(const std::string& key) {
  if (key == "up")
    overlay.moveCursor(-1);
  else if (key == "down")
    overlay.moveCursor(+1);
  else if (key == "esc" || key == "q" || key == "ctrl+t")
    overlay.close();
  else if (key == "ctrl+x") {
    // The list's footer offers Ctrl+X, so it works here as it does on the main screen.
    overlay.close();
    if (!turn.busy) {
      setHint("No turn is running.");
      return Cmd::none();
    }
    setHint("Cancelling the running turn…");
    return send("cancel");
  }
  return Cmd::none();
}

std::string Overlay::renderTasks(int w, int h) const {
  const auto rows = visible();
  const auto g = *listLayout(w, h);
  std::vector<std::string> lines;
  lines.push_back(styleOverlayTitle.render("BACKGROUND WORK"));
  lines.emplace_back();
  if (rows.empty()) {
    lines.push_back(styleMuted.render("  Nothing is running in the background."));
    lines.push_back(styleMuted.render("  Long tool calls and shell commands appear here while they run."));
  }
  for (int i = g.scroll; i < g.scroll + g.shown; ++i)
    lines.push_back(renderRow(i == cursor, rowBudget(w), rows[static_cast<std::size_t>(i)]));
  lines.emplace_back();
  lines.push_back(styleMuted.render("Esc close · Ctrl+X cancels the running turn"));
  return overlayBox(lines, w);
}

}  // namespace ui
