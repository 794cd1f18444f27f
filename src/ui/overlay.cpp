/*
 * Narrows an overlay's items by its filter and keeps cursor and scroll in step with what is left.
 * The cursor counts filtered rows, not items, so moveCursor, syncScroll and selected each rebuild
 * the list through visible before they use it.
 */
#include "ui/overlay.h"

#include <algorithm>

#include "ui/strings.h"

namespace ui {

std::optional<std::string> overlayTitle(const std::string& target) {
  if (target == "models") return "MODEL ROUTE";
  if (target == "sessions") return "SESSIONS";
  if (target == "modes") return "WORKFLOW MODE";
  if (target == "tools") return "TOOLS";
  if (target == "commands") return "COMMANDS & KEYS";
  return std::nullopt;
}

int pickerHeight(int H) { return std::clamp(H - 12, 3, 14); }
int helpHeight(int H) { return std::clamp(H - 12, 4, 20); }

namespace {
std::string foldForFilter(const std::string& s) { return lower(s); }
}  // namespace

std::vector<core::ListItem> overlay::visible() const {
  if (filter.empty()) return items;
  const std::string needle = foldForFilter(filter);
  std::vector<core::ListItem> out;
  for (const auto& it : items) {
    const std::string hay = foldForFilter(it.ID + " " + it.Label + " " + it.Detail);
    if (hay.find(needle) != std::string::npos) out.push_back(it);
  }
  return out;
}

void overlay::moveCursor(int delta) {
  const int n = static_cast<int>(visible().size());
  if (n == 0) {
    cursor = 0;
    scroll = 0;
    return;
  }
  cursor = std::clamp(cursor + delta, 0, n - 1);
  syncScroll(view);
}

void overlay::syncScroll(int rows) {
  const int n = static_cast<int>(visible().size());
  if (cursor < scroll) scroll = cursor;
  const int r = std::max(rows, 1);
  // With 5 rows, scroll 0 and cursor 7, scroll becomes 3: rows 3 to 7 show, the cursor on the
  // last.
  if (cursor >= scroll + r) scroll = cursor - r + 1;
  scroll = std::clamp(scroll, 0, std::max(n - r, 0));
}

std::optional<core::ListItem> overlay::selected() const {
  const auto rows = visible();
  // The cursor may date from a filter that left more rows, so it is checked against the fresh
  // list.
  if (cursor < 0 || cursor >= static_cast<int>(rows.size())) return std::nullopt;
  return rows[static_cast<std::size_t>(cursor)];
}

}  // namespace ui
