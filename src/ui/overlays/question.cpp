// The agent's question dialog: the question, its answers or a typed one. Its keys are the list
// keys of overlay_keys.cpp.
#include <algorithm>

#include "tui/text.h"
#include "ui/overlays/overlay.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

int Overlay::clarifyInviteLines() const { return items.empty() ? 2 : 1; }

std::vector<std::string> Overlay::questionLines(int w, int h) const {
  // The question is wrapped so that, with its indent, it fits the box's inner width.
  const std::string text = expandTabs(tui::stripEscapes(sanitizeBody(question)));
  std::vector<std::string> lines;
  const std::string wrapped = wrapIndent(text, std::max(w - 8, 4), "  ");
  for (auto l : tui::splitLines(wrapped)) lines.emplace_back(l);
  // A question too long for the screen is cut so the answers and the keys stay visible.
  const int n = visibleCount();
  const int rows = std::clamp(n - scroll, 0, window(pickerHeight(h)));
  const int others = 3 + rows + (n == 0 ? clarifyInviteLines() : 0) + 2 + 4;
  const int room = std::max(std::max(h - 2, 3) - others, 1);
  if (static_cast<int>(lines.size()) > room) {
    lines.resize(static_cast<std::size_t>(room));
    lines.back() = "  …";
  }
  return lines;
}

std::string Overlay::renderClarify(int w, int h) const {
  const auto rows = visible();
  const auto g = *listLayout(w, h);
  std::vector<std::string> lines;
  lines.push_back(styleOverlayTitle.render("THE AGENT NEEDS A DECISION"));
  lines.emplace_back();
  for (auto& l : questionLines(w, h)) lines.push_back(styleText.render(l));
  lines.emplace_back();
  for (int i = g.scroll; i < g.scroll + g.shown; ++i)
    lines.push_back(renderRow(i == cursor, rowBudget(w), rows[static_cast<std::size_t>(i)]));
  if (rows.empty()) {
    if (items.empty()) {
      // A question without answers takes the answer typed here.
      lines.push_back(styleMuted.render("  type your answer, then press Enter"));
      lines.push_back("  " + tui::Style{}.foreground(colorAccent).render("› ") +
                      styleText.render(sanitizeLabel(filter)));
    } else {
      lines.push_back(styleMuted.render("  type your answer in the prompt, then press Enter"));
    }
  }
  lines.emplace_back();
  lines.push_back(styleMuted.render("↑↓ move · Enter answer · Esc skip"));
  return overlayBox(lines, w);
}

}  // namespace ui
