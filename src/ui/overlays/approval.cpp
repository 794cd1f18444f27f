// The agent's approval dialog: approving a tool call, with its live countdown, and every
// parameter in full on request; its keys and its box.
#include <algorithm>
#include <array>
#include <chrono>

#include "tui/text.h"
#include "ui/overlays/approval_options.h"
#include "ui/overlays/overlay_keys.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

// Parameters that come first, in this order, each when present; the others follow in key order.
constexpr std::array<const char*, 5> kFirstParams{"command", "file_path", "path", "url", "query"};
constexpr int kParamLabelCells = 6;
// Bytes of a value looked at for its one-line form.
constexpr std::size_t kOneLineBytes = 16 * 1024;
// Lines of the dialog besides its parameter rows, the box's border and padding included.
constexpr int kApprovalFixedLines = 11;

// The answers first, so that a narrow box that cuts the line keeps them.
constexpr std::string_view kRequestKeys = "y approve · n deny · Esc back · ↑↓ PgUp/PgDn scroll";

// Every parameter key of the request, in the order the dialog and the full view show them.
std::vector<std::string> paramOrder(const core::Value& params) {
  std::vector<std::string> keys;
  if (!params.isObject()) return keys;
  keys.reserve(params.size());
  for (const char* k : kFirstParams)
    if (params.find(k) != nullptr) keys.emplace_back(k);
  const auto first = static_cast<std::ptrdiff_t>(keys.size());
  for (const auto& [k, v] : params.asObject()) {  // an object keeps its keys in byte order
    (void)v;
    if (std::find(keys.begin(), keys.begin() + first, k) == keys.begin() + first) keys.push_back(k);
  }
  return keys;
}

// The rows the dialog gives its parameters: with a diff, the texts it is made of (old and new
// strings, a file's content) are left to the diff; the full request still has them.
std::vector<std::string> shownParams(const Overlay& o) {
  std::vector<std::string> keys = paramOrder(o.params);
  if (o.diffBody.empty()) return keys;
  std::erase_if(keys, [&](const std::string& k) {
    const core::Value* v = o.params.find(k);
    return v && v->isString() && v->asString().find('\n') != std::string::npos;
  });
  return keys;
}

// Lines the agent's options add to the dialog beyond its one buttons row.
int optionExtraLines(const Overlay& o) { return o.items.empty() ? 0 : static_cast<int>(o.items.size()) - 1; }

// Rows of the request's diff the dialog shows on an h-line screen (a blank line goes above them).
int approvalDiffRows(const Overlay& o, int h, int params) {
  if (o.diffBody.empty()) return 0;
  const int avail = std::max(h - 2, 3) - kApprovalFixedLines - optionExtraLines(o);
  return std::clamp(avail - std::min(params, 2) - 2, 0, 16);
}

// text cut to `cells` and then marked with a warning-coloured "…" when it does not fit; `cut`
// records that.
std::string fitMarked(const std::string& text, int cells, bool& cut) {
  if (tui::width(text) <= cells) return styleText.render(text);
  cut = true;
  return styleText.render(truncateExact(text, cells - 1)) + styleWarning.render("…");
}

// One parameter row: the label column, then the value in its one-line form.
std::string paramLine(const std::string& key, const core::Value& value, int inner, bool& cut) {
  // Short labels line up in a 6-cell column; longer ones get one blank after them, and a very
  // long key cannot push its value off the row.
  std::string name = sanitizeLabel(key);
  const int maxLabel = std::max(inner / 3, kParamLabelCells);
  if (tui::width(name) > maxLabel) {
    cut = true;
    name = truncateExact(name, maxLabel - 1) + "…";
  }
  const std::string lbl = tui::width(name) < kParamLabelCells ? padLine(name, kParamLabelCells) : name + " ";
  const int room = std::max(inner - tui::width(lbl), 1);
  // Only the start of a long value can show on the row: the rest is not made safe to draw,
  // and its being there marks the row as cut.
  const std::string text = formatValue(value);
  if (text.size() > kOneLineBytes) {
    std::size_t n = kOneLineBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // whole characters
    cut = true;
    const std::string shown = sanitizeLabel(std::string_view(text).substr(0, n));
    return styleSectionTitle.render(lbl) + styleText.render(truncateExact(shown, room - 1)) +
           styleWarning.render("…");
  }
  return styleSectionTitle.render(lbl) + fitMarked(sanitizeLabel(text), room, cut);
}

// A value in full: text as it is, anything else in its printed form, made safe to draw.
std::string fullValue(const core::Value& value) {
  const std::string text = value.isString() ? value.asString() : formatValue(value);
  return expandTabs(tui::stripEscapes(sanitizeBody(text)));
}

// text broken into lines of at most `cells` cells, every character kept (runs of blanks too),
// each line prefixed with `indent`.
void appendHardWrapped(std::vector<std::string>& out, std::string_view text, int cells,
                       std::string_view indent) {
  cells = std::max(cells, 2);
  for (std::string_view line : tui::splitLines(text)) {
    std::string piece(indent);
    int used = 0;
    tui::forEachSegment(line, [&](const tui::Segment& seg) {
      if (seg.kind != tui::Segment::Cluster) return true;
      if (used + seg.cells > cells) {
        out.push_back(std::move(piece));
        piece.assign(indent);
        used = 0;
      }
      piece.append(seg.bytes);
      used += seg.cells;
      return true;
    });
    out.push_back(std::move(piece));
  }
}

}  // namespace

KeyReply OverlayKeys::answerApproval(bool approved, const std::string& option) {
  const std::string id = overlay.requestID;
  const std::string tool = overlay.toolName;
  overlay.close();
  if (!approved) {
    script.addNotice("Denied " + tool + ". The agent will work around it or ask again.", "warn");
    setHint("Denied " + label(tool) + ".");
  } else {
    setHint("Approved " + label(tool) + " — it runs now.");
  }
  refresh();
  if (!option.empty())
    return send("approval_reply", {{"id", id}, {"approved", approved}, {"option", option}});
  return send("approval_reply", {{"id", id}, {"approved", approved}});
}

KeyReply OverlayKeys::handleApprovalKey(const std::string& key) {
  if (!overlay.items.empty()) {
    // The agent's own answers: the keys pick one of them (Enter and Esc only outside the full
    // request, where Esc goes back).
    const bool answers = key == "y" || key == "Y" || key == "a" || key == "A" || key == "n" || key == "N" ||
                         (!overlay.fullRequest && (key == "enter" || key == "esc"));
    if (answers) {
      if (auto opt = approvalOptionFor(overlay, key)) return answerApproval(allowsCall(*opt), opt->id);
      if (key == "esc" || key == "n" || key == "N") return answerApproval(false);  // no rejection offered
      return std::nullopt;
    }
    if (!overlay.fullRequest && moveApprovalOption(overlay, key)) return std::nullopt;
  }
  if (key == "y" || key == "Y") return answerApproval(true);
  if (key == "ctrl+x") {
    // The footer offers Ctrl+X here too. The cancel answers the waiting request itself (the
    // runtime ends the turn and every request in it as cancelled), so no denial goes first.
    if (!turnBusy) return answerApproval(false);
    overlay.close();
    setHint("Cancelling the running turn…");
    refresh();
    return send("cancel");
  }
  if (overlay.fullRequest) {
    // Reading the whole request: y and n still answer; Esc only goes back to the dialog,
    // so that leaving the view never denies by accident.
    if (key == "n" || key == "N") return answerApproval(false);
    if (key == "v" || key == "V" || key == "esc" || key == "q") {
      overlay.fullRequest = false;
      overlay.diffTop = 0;
    } else if (auto top = scrolledTop(key, overlay.diffTop)) {
      overlay.diffTop = std::clamp(*top, 0, overlay.requestMaxTop(overlayWidth(width), height));
    }
    return std::nullopt;
  }
  if (key == "n" || key == "N" || key == "esc") return answerApproval(false);
  if (key == "tab" || key == "left" || key == "right") overlay.approve = !overlay.approve;
  if (key == "enter") return answerApproval(overlay.approve);
  if (key == "v" || key == "V") {
    overlay.fullRequest = true;
    overlay.diffTop = 0;
  }
  return std::nullopt;
}

std::vector<std::string> Overlay::approvalParamLines(int w, int h) const {
  const int inner = w - 6;
  const auto keys = shownParams(*this);
  const int n = static_cast<int>(keys.size());
  bool cut = false;
  auto rows = [&](int count) {
    cut = false;
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      const std::string& k = keys[static_cast<std::size_t>(i)];
      lines.push_back(paramLine(k, *params.find(k), inner, cut));
    }
    return lines;
  };
  // The box keeps within the screen: when not every parameter fits, the first ones show and
  // a line counts the rest.
  const int diff = approvalDiffRows(*this, h, n);
  const int room = std::max(h - 2, 3) - kApprovalFixedLines - optionExtraLines(*this) -
                   (diff > 0 ? diff + 1 : 0);  // rows left for parameters and the note
  std::vector<std::string> lines = rows(n > room ? std::clamp(room - 1, 1, n) : n);
  // Everything fits but a cut value's note does not: one row gives way to it.
  if (n > 0 && static_cast<int>(lines.size()) == n && cut && n + 1 > room)
    lines = rows(std::clamp(room - 1, 1, n));
  const int hidden = n - static_cast<int>(lines.size());
  // The pointer to the full request, in a shorter form when the box is narrow.
  auto note = [&](const std::string& full, const std::string& brief) {
    lines.push_back(styleWarning.render(tui::width(full) <= inner ? full : brief));
  };
  if (hidden > 0) {
    const std::string more = "+" + std::to_string(hidden) + " more";
    note(more + " parameter" + (hidden == 1 ? "" : "s") + " · v shows the whole request",
         more + " · v shows all");
  } else if (cut) {
    note("… marks a cut value · v shows the whole request", "… cut · v shows all");
  }
  return lines;
}

std::optional<int> Overlay::approvalButtonsLine(int w, int h) const {
  // The agent's options are answered by their keys; the buttons row is the plain dialog's.
  if (fullRequest || !items.empty()) return std::nullopt;
  const int params = static_cast<int>(approvalParamLines(w, h).size());
  const int diff = approvalDiffRows(*this, h, static_cast<int>(shownParams(*this).size()));
  return 6 + params + (diff > 0 ? diff + 1 : 0);
}

std::string Overlay::approvalTitle() const {
  const auto remaining = deadline - now();
  const bool passed = remaining <= TimePoint::duration::zero();
  const long long secs = passed ? 0 : std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  return styleOverlayTitle.render("APPROVE TOOL") + approvalCountdown(*this, secs, passed);
}

std::string Overlay::renderApproval(int w, int h) const {
  const int inner = w - 6;
  std::vector<std::string> lines;
  lines.push_back(approvalTitle());
  lines.emplace_back();
  lines.push_back(styleSectionTitle.render("tool  ") +
                  styleText.render(truncate(sanitizeLabel(toolName), inner - 6)));
  const auto paramLines = approvalParamLines(w, h);
  for (const auto& l : paramLines) lines.push_back(l);
  if (const int diff = approvalDiffRows(*this, h, static_cast<int>(shownParams(*this).size())); diff > 0) {
    lines.emplace_back();
    for (auto& l : approvalDiffLines(*this, inner, diff)) lines.push_back(std::move(l));
  }
  lines.emplace_back();
  if (!items.empty()) {
    for (auto& l : approvalOptionRows(*this, inner)) lines.push_back(std::move(l));
    lines.emplace_back();
    lines.push_back(approvalOptionKeys(*this));
    return overlayBox(lines, w);
  }
  const std::string approveBtn =
      approve ? styleSelectedRow.render(" ▸ Approve ") : styleSubtle.render("  Approve  ");
  const std::string denyBtn = approve ? styleSubtle.render("  Deny  ") : styleSelectedRow.render(" ▸ Deny ");
  lines.push_back("  " + approveBtn + "   " + denyBtn);
  lines.emplace_back();
  lines.push_back(styleMuted.render("←→ choose · Enter confirm · y approve · n deny · Esc deny"));
  return overlayBox(lines, w);
}

const std::vector<std::string>& Overlay::requestText(int w) const {
  if (requestLinesWidth == w) return requestLines;
  const int cells = w - 8;  // the box's inner width less the values' two-blank indent
  std::vector<std::string>& out = requestLines;
  out.clear();
  requestLinesWidth = w;
  out.push_back(styleSectionTitle.render("tool"));
  appendHardWrapped(out, sanitizeLabel(toolName), cells, "  ");
  for (const auto& k : paramOrder(params)) {
    out.emplace_back();
    std::vector<std::string> key;
    appendHardWrapped(key, sanitizeLabel(k), cells + 2, "");
    for (const auto& l : key) out.push_back(styleSectionTitle.render(l));
    appendHardWrapped(out, fullValue(*params.find(k)), cells, "  ");
  }
  if (!diffBody.empty()) {
    out.emplace_back();
    out.push_back(styleSectionTitle.render("diff"));
    const std::string drawn =
        ui::renderDiff(expandTabs(tui::stripEscapes(sanitizeBody(diffBody))), cells + 2);
    for (auto line : tui::splitLines(drawn)) out.emplace_back(line);
  }
  return out;
}

int Overlay::requestRows(int h) { return std::clamp(h - 12, 1, 28); }

int Overlay::requestMaxTop(int w, int h) const {
  return std::max(static_cast<int>(requestText(w).size()) - requestRows(h), 0);
}

std::string Overlay::renderRequest(int w, int h) const {
  const auto& text = requestText(w);
  const ScrollPage p = pageAt(diffTop, requestRows(h), static_cast<int>(text.size()));
  const std::vector<std::string> page(text.begin() + p.top, text.begin() + p.end);
  return scrolledBox({approvalTitle(), ""}, page, p, kRequestKeys, w);
}

}  // namespace ui
