// A scrolled text in an overlay box, as the diff viewer and the full approval request show one.
#include <algorithm>

#include "ui/overlays/overlay.h"
#include "ui/theme/theme.h"

namespace ui {

// Pages a long text in three steps: scrolledTop turns a key into a wished top line without knowing
// the text's length, pageAt clamps that wish to the text, and scrolledBox draws the page between
// its head and its keys. With 30 lines and 10 rows, a top of 25 becomes 20 and the end 30.
ScrollPage pageAt(int top, int rows, int n) {
  ScrollPage p;
  p.n = n;
  p.top = std::max(std::min(top, n - rows), 0);
  p.end = std::min(p.top + rows, n);
  return p;
}

std::string scrolledBox(std::vector<std::string> head, const std::vector<std::string>& page,
                        const ScrollPage& p, std::string_view keys, int w) {
  std::vector<std::string> lines = std::move(head);
  lines.insert(lines.end(), page.begin(), page.end());
  // Only a text that does not fit gets the counter. The top counts from 0 and the end is
  // exclusive, so 20 and 30 print as 21–30.
  if (p.end - p.top < p.n) {
    lines.emplace_back();
    lines.push_back(styleMuted.render("lines " + std::to_string(p.top + 1) + "–" + std::to_string(p.end) +
                                      " of " + std::to_string(p.n)));
  }
  lines.emplace_back();
  lines.push_back(styleMuted.render(std::string(keys)));
  return overlayBox(lines, w);
}

// The result may lie outside the text: "up" at 0 gives -1, which pageAt raises to 0. A key that
// does not scroll gives nullopt, distinct from a top of 0.
std::optional<int> scrolledTop(const std::string& key, int top) {
  if (key == "up" || key == "k") return top - 1;
  if (key == "down" || key == "j") return top + 1;
  if (key == "pgup") return top - 10;
  if (key == "pgdown") return top + 10;
  if (key == "home") return 0;
  return std::nullopt;
}

}  // namespace ui
