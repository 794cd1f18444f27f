// Keys of an open overlay: the list overlays' (help, pickers, the question) here, the others' in their
// own files; accepting the selected row, and finding the row under the pointer.
#include <algorithm>

#include "tui/text.h"
#include "ui/overlays/overlay_keys.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

bool isListKind(OverlayKind k) {
  return k == OverlayKind::Help || k == OverlayKind::Picker || k == OverlayKind::Clarify;
}

// The filter's last code point removed.
void dropLastChar(std::string& s) {
  if (s.empty()) return;
  // Decoding runs forward from the start, and last trails pos by one code point: for "aé" it ends
  // at 1, so both bytes of é go.
  std::size_t pos = 0, last = 0;
  while (pos < s.size()) {
    last = pos;
    (void)tui::decodeRune(s, pos);
  }
  s.erase(last);
}

std::string rowName(const core::ListItem& it) { return label(it.label.empty() ? it.id : it.label); }

}  // namespace

// For list kinds, named keys move, accept, erase or close, and a key of one character is typed
// into the filter, so letters such as q or k are text here and not commands. A question without
// items uses the same filter as its answer field.
KeyReply OverlayKeys::handleOverlayKey(const std::string& key) {
  if (isListKind(overlay.kind)) {
    if (key == "up")
      overlay.moveCursor(-1);
    else if (key == "down")
      overlay.moveCursor(+1);
    else if (key == "pgup")
      overlay.moveCursor(-8);
    else if (key == "pgdown")
      overlay.moveCursor(+8);
    else if (key == "enter") {
      // A question without answers takes the text typed into the dialog as its answer.
      if (overlay.kind == OverlayKind::Clarify && overlay.items.empty()) {
        const std::string answer = trim(overlay.filter);
        // A blank answer sends nothing and leaves the question open.
        if (answer.empty()) return std::nullopt;
        // Copied first, since close() resets the whole record, requestID included.
        const std::string id = overlay.requestID;
        overlay.close();
        refresh();
        setHint("Answered: " + label(answer));
        return send("clarify_reply", {{"id", id}, {"value", answer}});
      }
      return acceptOverlay();
    } else if (key == "esc") {
      const bool question = overlay.kind == OverlayKind::Clarify;
      const std::string id = overlay.requestID;
      overlay.close();
      if (question && !id.empty()) {
        setHint("Question skipped — the agent proceeds on its own judgement.");
        // Skipping still sends a reply with the request's id, its value left empty.
        return send("clarify_reply", {{"id", id}, {"value", ""}});
      }
    } else if (key == "backspace") {
      if (!overlay.filter.empty()) {
        dropLastChar(overlay.filter);
        // Both index the filtered list, which has just changed, so they go back to the first row.
        overlay.cursor = overlay.scroll = 0;
      }
    } else if (tui::charCount(key) == 1) {
      overlay.filter += key;
      overlay.cursor = overlay.scroll = 0;
    }
    return std::nullopt;
  }
  switch (overlay.kind) {
    case OverlayKind::Approval:
      return handleApprovalKey(key);
    case OverlayKind::Diff:
      return handleDiffKey(key);
    case OverlayKind::Tasks:
      return handleTasksKey(key);
    default:
      break;
  }
  return std::nullopt;
}

// Takes the selected row by value, closes the overlay and then acts on its kind or target. Modes,
// sessions, models and logins send a slash command built from the row's id; help, tools and themes
// work locally and send no frame. A target without a branch just closes.
KeyReply OverlayKeys::acceptOverlay() {
  const auto row = overlay.selected();
  if (!row) {
    setHint("Nothing is selected.");
    return std::nullopt;
  }
  const core::ListItem it = *row;
  if (overlay.kind == OverlayKind::Clarify) {
    const std::string id = overlay.requestID;
    overlay.close();
    refresh();
    setHint("Answered: " + rowName(it));
    return send("clarify_reply", {{"id", id}, {"value", it.id}});
  }
  if (overlay.kind == OverlayKind::Help) {
    overlay.close();
    const std::string command = label(it.id);
    insertCommand(command);
    setHint("Inserted " + command + " — add any argument, then Enter.");
    return std::nullopt;
  }
  const std::string target = overlay.target;
  overlay.close();
  if (target == "modes") {
    mode = it.id;
    refresh();
    setHint("Workflow mode: " + label(it.id) + ".");
    return send("command", {{"text", "/mode " + it.id}});
  }
  if (target == "sessions") {
    refresh();
    setHint("Resuming session " + rowName(it) + ".");
    return send("command", {{"text", "/resume " + it.id}});
  }
  if (target == "models") {
    refresh();
    setHint("Switching route to " + rowName(it) + ".");
    return send("command", {{"text", "/model " + it.id}});
  }
  if (target == "login") {
    refresh();
    setHint("Logging in: " + rowName(it) + ".");
    return send("command", {{"text", "/login " + it.id}});
  }
  if (target == "tools") {
    refresh();
    setHint("Tool " + rowName(it) + " — toggle it with /tools.");
    return std::nullopt;
  }
  if (target == "themes") {
    // An id without a palette leaves the theme as it is; the overlay is closed all the same.
    if (auto p = findPalette(it.id)) {
      applyPalette(*p);
      theme = p->name;
      setHint("Theme: " + p->name);
    }
    refresh();
  }
  return std::nullopt;
}

// Works from listLayout and placeBox, which the drawing uses too, instead of drawing the box. The
// result indexes the filtered list, as cursor does; lines outside the list rows give none.
std::optional<int> overlayItemAt(const Overlay& overlay, int x, int y, int width, int height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const int w = overlayWidth(width);
  const auto g = overlay.listLayout(w, height);
  if (!g) return std::nullopt;
  const BoxPlacement p = placeBox(g->boxLines, w, width, height);
  if (x < p.left || x >= p.left + w) return std::nullopt;
  // Rows that fell into the part cut from a too tall box are not on the screen.
  const int shown = std::clamp(p.head - g->firstLine, 0, g->shown);
  const int first = p.top + g->firstLine;
  if (y < first || y >= first + shown) return std::nullopt;
  const int row = y - first + g->scroll;
  if (row >= overlay.visibleCount()) return std::nullopt;
  return row;
}

}  // namespace ui
