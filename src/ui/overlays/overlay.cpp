/*
 * Holds the list state behind the overlays: which items pass the filter, where the cursor is and
 * which rows the window shows. Cursor and scroll index the filtered list, not items, so code that
 * changes the filter has to set both again. moveCursor clamps the cursor first, then syncScroll
 * brings the window after it.
 */
#include "ui/overlays/overlay.h"

#include <algorithm>

#include "ui/text/strings.h"

namespace ui {

std::optional<std::string> overlayTitle(const std::string& target) {
  if (target == "models") return "MODEL ROUTE";
  if (target == "sessions") return "SESSIONS";
  if (target == "modes") return "WORKFLOW MODE";
  if (target == "tools") return "TOOLS";
  if (target == "commands") return "COMMANDS & KEYS";
  if (target == "login") return "LOG IN — THE AGENT NEEDS IT TO START";  // an ACP agent's ways
  return std::nullopt;
}

int pickerHeight(int h) { return std::clamp(h - 12, 3, 14); }
int helpHeight(int h) { return std::clamp(h - 12, 4, 20); }

namespace {
std::string foldForFilter(const std::string& s) { return lower(s); }
}  // namespace

namespace {
// The needle must already be folded. The fields are joined by blanks, so a filter may run from the
// id into the label.
bool matches(const core::ListItem& it, const std::string& needle) {
  return foldForFilter(it.id + " " + it.label + " " + it.detail).find(needle) != std::string::npos;
}
}  // namespace

std::vector<core::ListItem> Overlay::visible() const {
  if (filter.empty()) return items;
  const std::string needle = foldForFilter(filter);
  std::vector<core::ListItem> out;
  for (const auto& it : items)
    if (matches(it, needle)) out.push_back(it);
  return out;
}

int Overlay::visibleCount() const {
  if (filter.empty()) return static_cast<int>(items.size());
  const std::string needle = foldForFilter(filter);
  return static_cast<int>(
      std::count_if(items.begin(), items.end(), [&](const auto& it) { return matches(it, needle); }));
}

// With rows = 5 and n = 12, cursor 9 moves scroll from 0 to 5. The last clamp holds it within 0 to
// 7, so the window never runs past a list that has shrunk.
int syncedScroll(int cursor, int scroll, int rows, int n) {
  if (cursor < scroll) scroll = cursor;
  const int r = std::max(rows, 1);
  if (cursor >= scroll + r) scroll = cursor - r + 1;
  return std::clamp(scroll, 0, std::max(n - r, 0));
}

void Overlay::moveCursor(int delta) {
  const int n = visibleCount();
  // An empty list returns early because clamp needs its upper bound, n - 1, to be no less than 0.
  if (n == 0) {
    cursor = 0;
    scroll = 0;
    return;
  }
  cursor = std::clamp(cursor + delta, 0, n - 1);
  syncScroll(view);
}

void Overlay::syncScroll(int rows) { scroll = syncedScroll(cursor, scroll, rows, visibleCount()); }

std::optional<core::ListItem> Overlay::selected() const {
  const auto rows = visible();
  if (cursor < 0 || cursor >= static_cast<int>(rows.size())) return std::nullopt;
  return rows[static_cast<std::size_t>(cursor)];
}

}  // namespace ui
