#pragma once
// The overlay record: at most one boxed panel over the screen (pickers, help, the agent's
// dialogs, the diff viewer, background work). The zero record means closed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"
#include "core/value.h"
#include "ui/base/clock.h"

namespace ui {

enum class OverlayKind {
  None = 0,
  Help = 1,
  Picker = 2,
  Approval = 3,
  Clarify = 4,
  Diff = 5,
  Tasks = 6,
};

// Title of a list target ("models" → "MODEL ROUTE", ...); none for targets without one.
std::optional<std::string> overlayTitle(const std::string& target);

// Rows of pickers, questions and the tasks list for a terminal H lines high.
int pickerHeight(int h);
// Command rows the help overlay draws while its view is still unset.
int helpHeight(int h);
// Lines the help overlay's key table takes (two columns) on a terminal H lines high: on a short
// one the later keys give way so that commands still show.
int helpKeyRows(int h, bool pickerCommands, bool attachKey = false);

struct Overlay {
  OverlayKind kind = OverlayKind::None;
  bool attachKey = false;  // the help lists Alt+V (the runtime takes attachments)
  std::string title;
  std::string target;
  std::vector<core::ListItem> items;
  int cursor = 0;
  std::string filter;
  int scroll = 0;
  int view = 0;
  std::string requestID;
  std::string question;
  std::string toolName;
  core::Value params;
  TimePoint deadline{};
  bool approve = false;
  bool fullRequest = false;  // the approval dialog shows every parameter in full, scrolled by diffTop
  // The approval's deadline: what the runtime does then ("deny"), empty when it does not say.
  // The agent's own answers are the items (cursor on the selected one), its change the diffBody.
  std::string onTimeout;
  std::string diffPath;
  std::string diffBody;
  int diffTop = 0;  // first line shown by the diff viewer and by the full approval request
  // The full request's lines and the box width they were made for: a request may hold
  // megabytes, and the dialog is drawn again on every tick. Its parameters never change while
  // it is open (a new request opens a new overlay), so the width is the only key.
  mutable std::vector<std::string> requestLines;
  mutable int requestLinesWidth = 0;
  // Help: the runtime's pickers open from slash commands too, so the help lists them.
  bool pickerCommands = false;

  bool open() const { return kind != OverlayKind::None; }
  void close() { *this = Overlay{}; }
  std::vector<core::ListItem> visible() const;
  int visibleCount() const;  // visible().size() without copying the rows
  void moveCursor(int delta);
  void syncScroll(int rows);
  std::optional<core::ListItem> selected() const;
  int window(int defaultRows) const { return view >= 1 ? view : defaultRows; }
  // The box for a W×H screen; empty when closed.
  std::string render(int w, int h) const;
  std::string renderPicker(int w, int h) const;
  std::string renderRow(bool selected, int width, const core::ListItem& item) const;
  std::string renderHelp(int w, int h) const;
  std::string renderDiff(int w, int h) const;
  std::string renderTasks(int w, int h) const;
  std::string renderApproval(int w, int h) const;
  std::string renderRequest(int w, int h) const;
  // "APPROVE TOOL" and the countdown to the deadline.
  std::string approvalTitle() const;
  std::string renderClarify(int w, int h) const;

  // Where the list of a list kind (help, picker, question, tasks) sits in its box; shared by
  // the drawing and the pointer hit test so that the two always agree.
  struct ListGeometry {
    int firstLine = 0;  // box line of the first list row, 0 at the top border
    int scroll = 0;     // first visible row drawn
    int shown = 0;      // rows drawn
    int boxLines = 0;   // lines of the whole box, border included
    int keyRows = 0;    // help: lines of the key table
  };
  std::optional<ListGeometry> listLayout(int w, int h) const;
  // The question wrapped for a box of width w, shortened so the answers stay on an H-line
  // screen.
  std::vector<std::string> questionLines(int w, int h) const;
  // Lines under the question when no answer is visible.
  int clarifyInviteLines() const;
  // The approval dialog's rows under the tool line: one per parameter that fits, and a line
  // that points to the full request when a value is cut or a parameter is left out.
  std::vector<std::string> approvalParamLines(int w, int h) const;
  // Box line of the approval buttons, 0 at the top border; none while the full request shows.
  std::optional<int> approvalButtonsLine(int w, int h) const;
  // The full request's lines for a box of width w, page size, and the largest diffTop.
  const std::vector<std::string>& requestText(int w) const;
  static int requestRows(int h);
  int requestMaxTop(int w, int h) const;
  // Diff lines shown at once on an H-line screen, and the largest diffTop.
  static int diffRows(int h);
  int diffMaxTop(int h) const;
};

// The part of a scrolled text shown: lines top up to end of n.
struct ScrollPage {
  int top = 0;
  int end = 0;
  int n = 0;
};
// The page of `rows` lines from `top`, held so that a long enough text fills the last page.
ScrollPage pageAt(int top, int rows, int n);
// A scrolled text in a box: the head lines, the page's lines (already drawn), then, when not
// everything shows, the "lines a–b of n" counter, and the keys line.
std::string scrolledBox(std::vector<std::string> head, const std::vector<std::string>& page,
                        const ScrollPage& p, std::string_view keys, int w);
// The first line after a scrolling key of the text viewers (up/k, down/j, pgup, pgdown,
// home), not yet held to the text; none for any other key.
std::optional<int> scrolledTop(const std::string& key, int top);

// The approval dialog's part that comes from the request itself: the agent's options (the
// cursor starts on the one that rejects once), the change as a diff, the deadline's outcome.
void openApprovalOptions(Overlay& o, const core::Frame& f);

// Box width of every overlay on a W-column screen.
int overlayWidth(int w);
// Cells a list row may use inside a box of width w.
int rowBudget(int w);
// "  a–b of n" for rows scroll+1 .. scroll+rows of n.
std::string rangeCounter(int scroll, int rows, int n);

// Where overlayOver puts a box of `lines` lines and `cells` columns on a W×H screen. A box
// taller than the screen allows keeps only its first `head` lines and its last lines.
struct BoxPlacement {
  int top = 0;
  int left = 0;
  int lines = 0;  // lines drawn after the cut
  int head = 0;   // lines kept from the top (all of them when nothing was cut)
};
BoxPlacement placeBox(int lines, int cells, int w, int h);

// One cell of the help key table.
std::string keyRow(int keyCells, int cellCells, std::string_view key, std::string_view action);
// The content lines drawn in the overlay box of width w: each is cut to the box's inner width
// first, so the box never wraps a line and its line count stays what the hit test expects.
std::string overlayBox(const std::vector<std::string>& lines, int w);

// The scroll that keeps row `cursor` inside a window of `rows` rows over n rows.
int syncedScroll(int cursor, int scroll, int rows, int n);

// One row per palette, the current one marked active.
std::vector<core::ListItem> themeItems(const std::string& current);
// Lays `box` centred over `screen` (W×H).
std::string overlayOver(const std::string& screen, const std::string& box, int w, int h);
// The screen line kept left of a box at `left`, the box line, blanks up to W.
std::string spliceLine(std::string_view line, std::string_view boxLine, int left, int w);
// text cut to `cells` without an ellipsis (plus a reset when it holds escapes).
std::string truncateExact(std::string_view text, int cells);

}  // namespace ui
