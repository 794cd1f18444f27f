// The background-work overlay (Ctrl+T, /tasks): the running turn and the subagents; its rows,
// its keys and its box.
#include <limits>

#include "ui/overlays/overlay_keys.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

// Lists the running work, answers the keys on that list and draws it. taskItems puts the current
// turn first and then the agents in their map's key order. renderTasks draws the slice of
// visible() that listLayout picks, with the cursor's row marked. handleTasksKey moves the cursor
// or closes the overlay, and Ctrl+X alone sends a request.
std::vector<core::ListItem> taskItems(bool busy, long long turns, double elapsed,
                                      const std::string& activeJob,
                                      const std::map<std::string, bool>& agents) {
  std::vector<core::ListItem> rows;
  rows.reserve(agents.size() + 1);
  if (busy) {
    core::ListItem current;
    current.id = "turn";
    // The running turn is numbered one past the count: turns = 4 reads "Turn 5". At the largest
    // long long the count is shown as it is, because adding one would overflow a signed value.
    current.label =
        "Turn " + std::to_string(turns < std::numeric_limits<long long>::max() ? turns + 1 : turns);
    const double secs = elapsed;
    current.detail =
        (activeJob.empty() ? std::string("running") : activeJob) + " · " + compactDuration(secs) + " elapsed";
    current.active = true;
    rows.push_back(std::move(current));
  }
  for (const auto& [name, on] : agents) {
    (void)on;
    core::ListItem row;
    row.id = name;
    row.label = name;
    row.detail = "subagent running";
    rows.push_back(std::move(row));
  }
  return rows;
}

KeyReply OverlayKeys::handleTasksKey(const std::string& key) {
  if (key == "up")
    overlay.moveCursor(-1);
  else if (key == "down")
    overlay.moveCursor(+1);
  else if (key == "esc" || key == "q" || key == "ctrl+t")
    overlay.close();
  else if (key == "ctrl+x") {
    // The list's footer offers Ctrl+X, so it works here as it does on the main screen.
    overlay.close();
    // The overlay is closed by now, so both outcomes end on the screen behind it. With no turn to
    // cancel, the key only leaves a hint and sends nothing.
    if (!turnBusy) {
      setHint("No turn is running.");
      return std::nullopt;
    }
    setHint("Cancelling the running turn…");
    return send("cancel");
  }
  return std::nullopt;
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
  // Scroll, cursor and i all count rows of the filtered list. The index is unchecked, so
  // listLayout must count the same rows that visible() returned above.
  for (int i = g.scroll; i < g.scroll + g.shown; ++i)
    lines.push_back(renderRow(i == cursor, rowBudget(w), rows[static_cast<std::size_t>(i)]));
  lines.emplace_back();
  lines.push_back(styleMuted.render("Esc close · Ctrl+X cancels the running turn"));
  return overlayBox(lines, w);
}

}  // namespace ui
