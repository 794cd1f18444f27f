// The diff viewer (Ctrl+D): the last diff of the session, scrolled; its keys and its box.
#include <algorithm>

#include "tui/text.h"
#include "ui/overlays/overlay_keys.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"
#include "ui/transcript/transcript.h"

namespace ui {

namespace {

// The diff as drawn: runtime text made safe, trailing line breaks dropped, one entry a line.
std::vector<std::string> diffText(const std::string& body) {
  std::string text = trim(body).empty() ? std::string("No diff has been produced in this session yet.")
                                        : expandTabs(sanitizeBody(body));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines;
  for (auto l : tui::splitLines(text)) lines.emplace_back(l);
  return lines;
}

}  // namespace

KeyReply OverlayKeys::handleDiffKey(const std::string& key) {
  if (key == "esc" || key == "q" || key == "ctrl+d")
    overlay.close();
  else if (auto top = scrolledTop(key, overlay.diffTop))
    overlay.diffTop = std::clamp(*top, 0, overlay.diffMaxTop(height));
  return std::nullopt;
}

int Overlay::diffRows(int h) { return std::clamp(h - 10, 4, 28); }

int Overlay::diffMaxTop(int h) const {
  return std::max(static_cast<int>(diffText(diffBody).size()) - diffRows(h), 0);
}

std::string Overlay::renderDiff(int w, int h) const {
  const auto text = diffText(diffBody);
  const ScrollPage p = pageAt(diffTop, diffRows(h), static_cast<int>(text.size()));
  std::string head = styleOverlayTitle.render("DIFF");
  if (!diffPath.empty()) head += "  " + styleMuted.render(sanitizeLabel(diffPath));
  std::string shown;
  for (int i = p.top; i < p.end; ++i) {
    if (i > p.top) shown += '\n';
    shown += text[static_cast<std::size_t>(i)];
  }
  // The page's lines are parsed as a fragment of their own: the viewer draws on every tick.
  const std::string drawn = ui::renderDiff(shown, w - 6, diffPath);
  std::vector<std::string> page;
  for (auto l : tui::splitLines(drawn)) page.emplace_back(l);
  return scrolledBox({std::move(head), ""}, page, p, "↑↓ scroll · PgUp/PgDn page · Esc close", w);
}

}  // namespace ui
