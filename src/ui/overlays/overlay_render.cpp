// Drawing overlays: the box of each kind (each kind's content is drawn in its own file), the
// rows of the list overlays, and laying a box over the screen.
//
// Invariant: every content line of a box is cut to the box's inner width before the box is
// styled, so a box of c content lines is always c + 4 lines high. The pointer hit test counts
// lines instead of drawing, and relies on this.
#include <algorithm>

#include "tui/text.h"
#include "ui/overlays/overlay.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

constexpr int kBoxFrameCells = 6;    // rounded border and two blanks of padding on each side
constexpr int kBoxFrameLines = 4;    // border and one blank line above and below
constexpr int kHelpBoxKeyRows = 10;  // the key table as the help box was first laid out

bool hasEscape(std::string_view s) { return s.find("\x1b[") != std::string_view::npos; }

}  // namespace

std::string rangeCounter(int scroll, int rows, int n) {
  return "  " + std::to_string(scroll + 1) + "–" + std::to_string(std::min(scroll + rows, n)) + " of " +
         std::to_string(n);
}

int overlayWidth(int w) { return std::clamp(w - 8, 32, 86); }
int rowBudget(int w) { return std::max(w - 10, 8); }

std::string overlayBox(const std::vector<std::string>& lines, int w) {
  const int inner = std::max(w - kBoxFrameCells, 1);
  std::vector<std::string> fitted;
  fitted.reserve(lines.size());
  for (const auto& l : lines) fitted.push_back(tui::width(l) > inner ? truncate(l, inner) : l);
  return styleOverlayBox.width(w).render(join(fitted, "\n"));
}

std::string Overlay::render(int screenWidth, int h) const {
  const int w = overlayWidth(screenWidth);
  switch (kind) {
    case OverlayKind::Help:
      return renderHelp(w, h);
    case OverlayKind::Picker:
      return renderPicker(w, h);
    case OverlayKind::Approval:
      return fullRequest ? renderRequest(w, h) : renderApproval(w, h);
    case OverlayKind::Clarify:
      return renderClarify(w, h);
    case OverlayKind::Diff:
      return renderDiff(w, h);
    case OverlayKind::Tasks:
      return renderTasks(w, h);
    case OverlayKind::None:
      break;
  }
  return {};
}

std::optional<Overlay::ListGeometry> Overlay::listLayout(int w, int h) const {
  const int n = visibleCount();
  const int f = filter.empty() ? 0 : 1;
  ListGeometry g;
  int rows = window(pickerHeight(h));
  // Pickers and help re-synchronise the scroll for drawing (a list may arrive with its active
  // row far down); the question and the tasks list draw from the stored scroll.
  if (kind == OverlayKind::Help) rows = window(helpHeight(h));
  if (kind == OverlayKind::Help || kind == OverlayKind::Picker) {
    g.scroll = syncedScroll(cursor, scroll, rows, n);
  } else {
    g.scroll = std::clamp(scroll, 0, std::max(n, 0));
  }
  g.shown = std::clamp(n - g.scroll, 0, std::max(rows, 0));
  const int none = n == 0 ? 1 : 0;
  const int counter = rows < n ? 1 : 0;
  int content = 0;
  switch (kind) {
    case OverlayKind::Picker:
      g.firstLine = 4 + f;
      content = 2 + f + none + g.shown + counter + 2;
      break;
    case OverlayKind::Help: {
      // Title, blank, "keys", the key table, blank, "commands".
      const int others = 5 + f + none + g.shown + counter + 2;
      // The table's first ten rows belong to the box; rows past them show only where the
      // whole box still fits the screen, so they give way before its counter or keys line.
      const int room = std::max(h - 2, 3) - kBoxFrameLines - others;
      const int keys = helpKeyRows(h, pickerCommands, attachKey);
      g.keyRows = std::max(std::min(keys, room), std::min(keys, kHelpBoxKeyRows));
      g.firstLine = 7 + g.keyRows + f;
      content = others + g.keyRows;
      break;
    }
    case OverlayKind::Clarify: {
      const int q = static_cast<int>(questionLines(w, h).size());
      g.firstLine = 5 + q;
      content = 3 + q + g.shown + (n == 0 ? clarifyInviteLines() : 0) + 2;
      break;
    }
    case OverlayKind::Tasks:
      g.firstLine = 4;
      content = 2 + 2 * none + g.shown + 2;
      break;
    default:
      return std::nullopt;
  }
  g.boxLines = content + kBoxFrameLines;
  return g;
}

std::string Overlay::renderRow(bool selected, int width, const core::ListItem& item) const {
  std::string marker;
  if (item.active)
    marker = styleSuccess.render("● ");
  else if (target == "tools" && !item.enabled)
    marker = styleError.render("✖ ");
  else
    marker = "· ";
  std::string name = sanitizeLabel(item.label.empty() ? item.id : item.label);
  const std::string aside = sanitizeLabel(item.detail.empty() ? item.updated : item.detail);
  const int room = width - tui::width(name) - 4;
  if (!aside.empty() && room > 8) name += "  " + styleMuted.render(truncate(aside, room));
  // The marker is inside the cut, so a selected row ("▸ " + line) fills exactly width + 2.
  const std::string line = truncate(marker + name, std::max(width, 4));
  if (selected) return styleSelectedRow.width(std::max(width + 2, 4)).render("▸ " + line);
  return styleSubtle.render("  " + line);
}

std::string truncateExact(std::string_view text, int cells) {
  if (cells < 1) return {};
  if (tui::width(text) <= cells) return std::string(text);
  std::string out;
  int used = 0;
  tui::forEachSegment(text, [&](const tui::Segment& seg) {
    if (seg.kind == tui::Segment::Escape) {
      out.append(seg.bytes);
      return true;
    }
    if (seg.kind == tui::Segment::Newline || used + seg.cells > cells) return false;
    used += seg.cells;
    out.append(seg.bytes);
    return true;
  });
  if (hasEscape(text)) out += "\x1b[0m";
  return out;
}

std::string spliceLine(std::string_view line, std::string_view boxLine, int left, int w) {
  std::string out;
  if (left > 0) {
    std::string kept = truncateExact(line, left);
    // A styled run that ends inside the kept columns must not tint the box.
    if (hasEscape(kept) && !kept.ends_with("\x1b[0m")) kept += "\x1b[0m";
    out = padLine(kept, left);
  }
  const int room = std::max(w - left, 0);
  out += tui::width(boxLine) > room ? truncateExact(boxLine, room) : std::string(boxLine);
  const int cells = tui::width(out);
  if (cells < w) out.append(static_cast<std::size_t>(w - cells), ' ');
  return out;
}

BoxPlacement placeBox(int lines, int cells, int w, int h) {
  const int budget = std::max(h - 2, 3);
  BoxPlacement p;
  p.lines = lines;
  p.head = lines;
  if (lines > budget) {
    const int tail = std::min(budget - 1, 3);
    p.head = budget - tail;
    p.lines = budget;
  }
  p.top = std::max((h - p.lines) / 2, 1);
  p.left = std::max((w - cells) / 2, 0);
  return p;
}

std::string overlayOver(const std::string& screen, const std::string& box, int w, int h) {
  if (trim(box).empty()) return screen;
  auto screenLines = tui::splitLines(screen);
  auto boxLines = tui::splitLines(box);
  int cells = 0;
  for (auto l : boxLines) cells = std::max(cells, tui::width(l));
  const BoxPlacement p = placeBox(static_cast<int>(boxLines.size()), cells, w, h);
  if (p.lines < static_cast<int>(boxLines.size())) {
    const int tail = p.lines - p.head;
    boxLines.erase(boxLines.begin() + p.head, boxLines.end() - tail);
  }
  std::vector<std::string> out(screenLines.begin(), screenLines.end());
  for (int i = 0; i < static_cast<int>(boxLines.size()); ++i) {
    const int row = p.top + i;
    if (row >= static_cast<int>(out.size())) break;
    out[static_cast<std::size_t>(row)] = spliceLine(screenLines[static_cast<std::size_t>(row)],
                                                    boxLines[static_cast<std::size_t>(i)], p.left, w);
  }
  return join(out, "\n");
}

}  // namespace ui
