// The agent's two dialogs: approving a tool call (with its live countdown) and answering a
// question.
#include <algorithm>
#include <array>
#include <chrono>

#include "tui/text.h"
#include "ui/fit.h"
#include "ui/model.h"
#include "ui/sanitize.h"
#include "ui/theme.h"

namespace ui {

namespace {

// Parameters the approval dialog shows, in this order, each only when present.
constexpr std::array<const char*, 5> kShownParams{"command", "file_path", "path", "url", "query"};
// Equals the width of the "tool  " label, so parameter values start in the same column as the tool
// name.
constexpr int kParamLabelCells = 6;

// Both the drawing and approvalButtonsLine() use this list, so the button position follows the
// number of parameters drawn. Parameters that are not an object give no rows.
std::vector<const char*> shownParams(const nlohmann::json& params) {
  std::vector<const char*> keys;
  if (!params.is_object()) return keys;
  for (const char* k : kShownParams)
    if (params.contains(k)) keys.push_back(k);
  return keys;
}

}  // namespace

Cmd Model::answerApproval(bool approved) {
  // The id and the name are copied first because they are still needed after the dialog is closed.
  const std::string id = ov.requestID;
  const std::string tool = ov.toolName;
  ov.close();
  if (!approved) {
    // Only a denial leaves a notice in the transcript; an approval shows just the hint.
    script->addNotice("Denied " + tool + ". The agent will work around it or ask again.", "warn");
    setHint("Denied " + label(tool) + ".");
  } else {
    setHint("Approved " + label(tool) + " — it runs now.");
  }
  refresh();
  return send("approval_reply", {{"id", id}, {"approved", approved}});
}

// Must match renderApproval: title, blank, tool, n parameters and a blank put the buttons at index
// 4 + n of its lines, and 2 more are added to that. Two parameters give 8. A line added above the
// buttons there has to be counted here.
int overlay::approvalButtonsLine() const { return 6 + static_cast<int>(shownParams(params).size()); }

std::string overlay::renderApproval(int w) const {
  const auto remaining = deadline - now();
  std::string countdown;
  if (remaining > TimePoint::duration::zero()) {
    // The cast drops the fraction, so the last second before the deadline reads "0s".
    const long long secs = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    countdown = styleMuted.render("  answers in " + std::to_string(secs) + "s");
  } else {
    countdown = styleWarning.render("  deadline passed — the configured policy applies");
  }
  const int inner = w - 6;
  std::vector<std::string> lines;
  lines.push_back(styleOverlayTitle.render("APPROVE TOOL") + countdown);
  lines.emplace_back();
  lines.push_back(styleSectionTitle.render("tool  ") + styleText.render(truncate(sanitizeLabel(toolName), inner - 6)));
  for (const char* key : shownParams(params)) {
    // Short labels line up in a 6-cell column; longer ones get one blank after them.
    const std::string name = key;
    // "path" is padded from 4 to 6 cells, while "command" becomes 8 with its blank. The value gets
    // what is left: at w = 60, inner is 54 and the value after "command" has 46 cells.
    const std::string lbl = tui::width(name) < kParamLabelCells ? padRight(name, kParamLabelCells) : name + " ";
    const std::string value = sanitizeLabel(formatValue(params[name]));
    lines.push_back(styleSectionTitle.render(lbl) + styleText.render(truncate(value, inner - tui::width(lbl))));
  }
  lines.emplace_back();
  // The marked and the plain form of a button have the same length, so moving the choice does not
  // shift the row.
  const std::string approveBtn =
      approve ? styleSelectedRow.render(" ▸ Approve ") : styleSubtle.render("  Approve  ");
  const std::string denyBtn = approve ? styleSubtle.render("  Deny  ") : styleSelectedRow.render(" ▸ Deny ");
  lines.push_back("  " + approveBtn + "   " + denyBtn);
  lines.emplace_back();
  lines.push_back(styleMuted.render("←→ choose · Enter confirm · y approve · n deny · Esc deny"));
  return overlayBox(lines, w);
}

// Counts the lines renderClarify draws when no answer is visible: the invitation plus the typed
// text without items, the invitation alone when there are items but none is visible. The two must
// change together.
int overlay::clarifyInviteLines() const { return items.empty() ? 2 : 1; }

std::vector<std::string> overlay::questionLines(int w, int H) const {
  // The question is wrapped so that, with its indent, it fits the box's inner width.
  const std::string text = expandTabs(tui::stripEscapes(sanitizeBody(question)));
  std::vector<std::string> lines;
  const std::string wrapped = wrapIndent(text, std::max(w - 8, 4), "  ");
  for (auto l : tui::splitLines(wrapped)) lines.emplace_back(l);
  // A question too long for the screen is cut so the answers and the keys stay visible.
  const int n = visibleCount();
  const int rows = std::clamp(n - scroll, 0, window(pickerHeight(H)));
  // Everything but the question: title and the blanks around the question (3), answers,
  // invitation, blank and key help (2), and 4 more rows. With H = 24 and 3 answers shown this is
  // 12, which leaves 22 - 12 = 10 lines for the question.
  const int others = 3 + rows + (n == 0 ? clarifyInviteLines() : 0) + 2 + 4;
  const int room = std::max(std::max(H - 2, 3) - others, 1);
  if (static_cast<int>(lines.size()) > room) {
    // The ellipsis takes the place of the last line kept: 14 wrapped lines with room for 10 show 9
    // lines of text and the mark.
    lines.resize(static_cast<std::size_t>(room));
    lines.back() = "  …";
  }
  return lines;
}

// The fixed lines drawn here are the ones questionLines counts when it works out its room, so a
// line added or removed here changes the sum there.
std::string overlay::renderClarify(int w, int H) const {
  const auto rows = visible();
  const auto g = *listLayout(w, H);
  std::vector<std::string> lines;
  lines.push_back(styleOverlayTitle.render("THE AGENT NEEDS A DECISION"));
  lines.emplace_back();
  for (auto& l : questionLines(w, H)) lines.push_back(styleText.render(l));
  lines.emplace_back();
  // The index runs over the visible answers, not over all items, and cursor is compared in the
  // same numbering.
  for (int i = g.scroll; i < g.scroll + g.shown; ++i)
    lines.push_back(renderRow(i == cursor, rowBudget(w), rows[static_cast<std::size_t>(i)]));
  if (rows.empty()) {
    if (items.empty()) {
      // A question without answers takes the answer typed here.
      lines.push_back(styleMuted.render("  type your answer, then press Enter"));
      lines.push_back("  " + tui::Style{}.foreground(colorAccent).render("› ") + styleText.render(sanitizeLabel(filter)));
    } else {
      lines.push_back(styleMuted.render("  type your answer in the prompt, then press Enter"));
    }
  }
  lines.emplace_back();
  lines.push_back(styleMuted.render("↑↓ move · Enter answer · Esc skip"));
  return overlayBox(lines, w);
}

}  // namespace ui
