/*
 * Turns the answers an agent offers for a tool call into key bindings, a movable selection and
 * drawn rows. openApprovalOptions must run first: it copies the frame's options, diff and timeout
 * rule into the overlay, and the other functions work from those fields. The kind string in an
 * option's detail links everything, deciding which key answers with it, which hints appear and
 * whether the call may run. Moving the selection changes only the cursor, which both the lit row
 * and Enter follow.
 */
#include "ui/overlays/approval_options.h"

#include <algorithm>

#include "tui/text.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"
#include "ui/transcript/transcript.h"

namespace ui {

namespace {

// The first option of `kind`, by index. An option's detail is its kind.
std::optional<std::size_t> firstOf(const std::vector<core::ListItem>& items, std::string_view kind) {
  // The first of several options of one kind wins; later ones can be reached only through the
  // selection and Enter.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].detail == kind) return i;
  return std::nullopt;
}

// The key that answers with option i, when one does.
std::string_view keyOf(const std::vector<core::ListItem>& items, std::size_t i) {
  // An absent kind gives an empty optional, which never equals an index, so option 0 is not
  // mistaken for it.
  if (firstOf(items, "allow_once") == i) return "y";
  if (firstOf(items, "allow_always") == i) return "a";
  if (firstOf(items, "reject_once") == i) return "n";
  return "";
}

// The file a unified diff changes, from its "+++ b/PATH" line; empty when it names none.
std::string diffTarget(std::string_view diff) {
  // The first matching line decides, so a diff over several files yields the first one's path.
  // "+++ b/src/a.cpp" gives "src/a.cpp", and anything after a tab is dropped.
  for (const auto line : tui::splitLines(diff)) {
    if (!line.starts_with("+++ ")) continue;
    std::string_view path = line.substr(4);
    if (path.starts_with("b/")) path.remove_prefix(2);
    return std::string(path.substr(0, path.find('\t')));
  }
  return {};
}

}  // namespace

bool allowsCall(const core::ListItem& option) { return option.detail.starts_with("allow"); }

void openApprovalOptions(Overlay& o, const core::Frame& f) {
  o.onTimeout = f.onTimeout;
  o.diffBody = f.diff;
  o.diffPath = diffTarget(f.diff);  // its language colours the diff
  o.items = f.options;
  // Enter right away rejects, as the plain dialog's Deny is selected first.
  auto start = firstOf(o.items, "reject_once");
  if (!start) start = firstOf(o.items, "reject_always");
  // Without a rejection the last option is selected, index 2 of three; an empty list leaves the
  // cursor at 0.
  o.cursor = start ? static_cast<int>(*start) : std::max(static_cast<int>(o.items.size()) - 1, 0);
}

// Returns a copy, which the key handler can still use after closing the overlay. When nothing is
// found, that handler ignores y and a but sends a plain denial for n and Esc.
std::optional<core::ListItem> approvalOptionFor(const Overlay& o, const std::string& key) {
  std::optional<std::size_t> i;
  if (key == "y" || key == "Y") {
    i = firstOf(o.items, "allow_once");
  } else if (key == "a" || key == "A") {
    i = firstOf(o.items, "allow_always");
  } else if (key == "n" || key == "N" || key == "esc") {
    i = firstOf(o.items, "reject_once");
    if (!i) i = firstOf(o.items, "reject_always");
  } else if (key == "enter" && o.cursor >= 0 && o.cursor < static_cast<int>(o.items.size())) {
    i = static_cast<std::size_t>(o.cursor);
  }
  if (!i) return std::nullopt;
  return o.items[*i];
}

bool moveApprovalOption(Overlay& o, const std::string& key) {
  const int n = static_cast<int>(o.items.size());
  int delta = 0;
  if (key == "up" || key == "left" || key == "shift+tab") delta = -1;
  if (key == "down" || key == "right" || key == "tab") delta = +1;
  // Leaves before the modulo below can divide by zero; a movement key still counts as handled when
  // there are no options.
  if (delta == 0 || n == 0) return delta != 0;
  // Adding n keeps the remainder from going negative: up from 0 of 3 gives (-1 + 3) % 3 = 2, the
  // last option.
  o.cursor = ((o.cursor + delta) % n + n) % n;
  return true;
}

std::vector<std::string> approvalOptionRows(const Overlay& o, int inner) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < o.items.size(); ++i) {
    const bool selected = static_cast<int>(i) == o.cursor;
    const std::string_view key = keyOf(o.items, i);
    const std::string keyCell = padLine(std::string(key), 2);
    const std::string name = sanitizeLabel(o.items[i].label.empty() ? o.items[i].id : o.items[i].label);
    const std::string text = truncate(name, std::max(inner - 7, 4));
    if (selected)
      rows.push_back("  " + styleSelectedRow.render(" ▸ " + keyCell + text + " "));
    else
      rows.push_back("  " + styleSubtle.render("   " + keyCell + text + " "));
  }
  return rows;
}

std::string approvalOptionKeys(const Overlay& o) {
  std::string keys = "↑↓ choose · Enter confirm";
  if (firstOf(o.items, "allow_once")) keys += " · y allow once";
  if (firstOf(o.items, "allow_always")) keys += " · a allow always";
  // Either rejecting kind brings up the hint, because n falls back from reject_once to
  // reject_always.
  if (firstOf(o.items, "reject_once") || firstOf(o.items, "reject_always")) keys += " · n reject";
  return styleMuted.render(keys + " · v all");
}

std::vector<std::string> approvalDiffLines(const Overlay& o, int inner, int rows) {
  std::vector<std::string> out;
  if (o.diffBody.empty() || rows <= 0) return out;
  const std::string drawn = renderDiff(expandTabs(sanitizeBody(o.diffBody)), inner, o.diffPath);
  const auto lines = tui::splitLines(drawn);
  const int n = static_cast<int>(lines.size());
  // The note takes one of the rows: 20 drawn lines in 8 rows show 7 and "+13 more". With a single
  // row only the note remains.
  const int shown = n > rows ? std::max(rows - 1, 0) : n;
  for (int i = 0; i < shown; ++i) out.emplace_back(lines[static_cast<std::size_t>(i)]);
  if (shown < n)
    out.push_back(styleWarning.render("+" + std::to_string(n - shown) + " more diff lines · v shows all"));
  return out;
}

std::string approvalCountdown(const Overlay& o, long long secs, bool passed) {
  // Only "deny" promises a denial; any other value, an empty one included, gets the neutral
  // wording.
  if (o.onTimeout == "deny") {
    if (!passed) return styleMuted.render("  denies in " + compactDuration(static_cast<double>(secs)));
    return styleWarning.render("  deadline passed — denied");
  }
  if (!passed) return styleMuted.render("  answers in " + std::to_string(secs) + "s");
  return styleWarning.render("  deadline passed — the configured policy applies");
}

}  // namespace ui
