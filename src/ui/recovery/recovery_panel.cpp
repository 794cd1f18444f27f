/*
 * Draws the panel shown while the runtime connection is being recovered, and dims screen text by
 * removing its colours and softening its heavy glyphs. The panel is built from the recovery state
 * and the clock alone: its texts are cleaned and wrapped, collected as lines, boxed once, and cut
 * if the box is too tall. Dimming is a separate path that works line by line. Neither path changes
 * the state, so both can run on every redraw. The duration format is shared with the hints of the
 * recovery flow.
 */
#include "ui/recovery/recovery_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tui/text.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

// Prints with a fixed number of decimals, then drops the zeros that add nothing: 1.600 becomes
// "1.6" and 2.000 becomes "2".
std::string fmtTrim(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Without a decimal point the trailing zeros are part of the number: 100 must not shrink to 1.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// The panel's texts carry error messages, settings and the user's prompt; none of them may
// steer the terminal, and the panel draws them in its own colours.
std::string panelText(std::string_view text) { return tui::stripEscapes(sanitizeBody(text)); }

// `width` is the room for the text without the indent, so callers subtract the indent first. The
// style goes on after cleaning and wrapping; applied earlier, its escapes would be stripped with
// the rest.
void addWrapped(std::vector<std::string>& lines, std::string_view text, int width, const std::string& indent,
                const tui::Style& style) {
  for (const auto& l : wrapPlain(panelText(text), width)) lines.push_back(indent + style.render(l));
}

}  // namespace

// Below one second a single unit is used, from there on hours, minutes and seconds: 400 ms gives
// "400ms", 90.5 s gives "1m30.5s". Zero is handled apart and a negative value keeps its sign in
// front.
std::string formatDuration(std::chrono::nanoseconds d) {
  long long ns = d.count();
  if (ns == 0) return "0s";
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + fmtTrim(static_cast<double>(ns) / 1e3, 3) + "µs";
  if (ns < 1000000000) return sign + fmtTrim(static_cast<double>(ns) / 1e6, 6) + "ms";
  const long long totalSec = ns / 1000000000;
  const long long frac = ns % 1000000000;
  const long long h = totalSec / 3600, m = (totalSec % 3600) / 60, s = totalSec % 60;
  std::string out = sign;
  if (h > 0) out += std::to_string(h) + "h";
  // Once there are hours the minutes are written even when zero, so one hour reads "1h0m0s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += fmtTrim(static_cast<double>(s) + static_cast<double>(frac) / 1e9, 9) + "s";
  return out;
}

std::string stageIcon(core::StageState state, int spin) {
  static const char* frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧"};
  switch (state) {
    case core::StageState::Checking: {
      // The second modulo keeps the index in range for a negative counter: -3 gives -3, then 5.
      const int i = ((spin % 8) + 8) % 8;
      return styleInfo.render(frames[i]);
    }
    case core::StageState::Passed:
      return styleSuccess.render("✔");
    case core::StageState::Retrying:
      return styleWarning.render("↻");
    case core::StageState::Blocked:
      return styleError.render("✖");
    default:
      break;
  }
  return styleMuted.render("·");
}

// Returns the text without its escape sequences. One that is not finished swallows everything to
// the end of the text.
std::string stripANSI(std::string_view text) {
  if (text.find('\x1B') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1B') {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      // A sequence opened by a bracket ends at its first ASCII letter, so "\x1b[31mhi" leaves
      // "hi".
      std::size_t j = i + 2;
      while (j < text.size() && !((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z')))
        ++j;
      i = j < text.size() ? j + 1 : text.size();
    } else {
      // Other sequences are skipped up to BEL or a backslash, the two ends of an OSC string, so a
      // window title disappears along with its text.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '\x07' && text[j] != '\\') ++j;
      i = j < text.size() ? j + 1 : text.size();
    }
  }
  return out;
}

// Old colours go first, because a reset inside the line would end the dim style early. A blank
// line comes back unstyled but keeps its spaces.
std::string blurLine(std::string_view line) {
  const std::string plain = stripANSI(line);
  if (trim(plain).empty()) return plain;
  static const std::pair<const char*, const char*> kSwaps[] = {
      {"█", "░"}, {"▓", "░"}, {"▒", "░"}, {"━", "─"}, {"═", "─"}, {"┃", "│"}, {"║", "│"}, {"┏", "╭"},
      {"╔", "╭"}, {"┓", "╮"}, {"╗", "╮"}, {"┗", "╰"}, {"╚", "╰"}, {"┛", "╯"}, {"╝", "╯"}, {"▸", "·"},
      {"▾", "·"}, {"●", "·"}, {"○", "·"}, {"✔", "·"}, {"✖", "·"}, {"⚠", "·"},
  };
  std::string out;
  out.reserve(plain.size());
  std::size_t pos = 0;
  while (pos < plain.size()) {
    const std::size_t start = pos;
    tui::decodeRune(plain, pos);
    const std::string_view ch(plain.data() + start, pos - start);
    const char* repl = nullptr;
    // Every glyph in the table takes several bytes, so plain ASCII skips the search.
    if (ch.size() > 1)
      for (const auto& [from, to] : kSwaps)
        if (ch == from) {
          repl = to;
          break;
        }
    if (repl)
      out += repl;
    else
      out.append(ch);
  }
  return styleBlur.render(out);
}

// Each line is styled on its own, so no colour run crosses a line break and a line can be replaced
// without affecting its neighbours.
std::string blurScreen(std::string_view screen) {
  std::string out;
  out.reserve(screen.size());
  bool first = true;
  for (auto line : tui::splitLines(screen)) {
    if (!first) out += '\n';
    first = false;
    out += blurLine(line);
  }
  return out;
}

std::string renderRecoveryPanel(const RecoveryState& st, int screenWidth, int h) {
  if (!st.active) return {};
  // An 80-column screen gives 72 and a 100-column one the cap of 78. Below 42 columns the width
  // stays at 34.
  const int w = std::clamp(screenWidth - 8, 34, 78);
  const bool question = !st.askOwner.empty();
  // Texts wrap inside the box with their indent, so the box never has to re-wrap them and
  // lose the indent.
  const int inner = w - styleOverlayBox.horizontalFrame();
  std::vector<std::string> lines;
  // Waiting for the user outranks the other titles. allPassed() is false for an empty list, so a
  // run without steps yet still reads as interrupted.
  if (st.needsOwner)
    lines.push_back(styleError.render("⚠  Waiting for you"));
  else if (st.allPassed())
    lines.push_back(styleSuccess.render("✔  Reconnected"));
  else
    lines.push_back(styleError.render("⚠  Live stream interrupted"));
  lines.emplace_back();
  lines.push_back(styleSectionTitle.render("What happened"));
  addWrapped(lines, st.cause, inner - 2, "  ", styleText);
  lines.emplace_back();
  lines.push_back(styleSectionTitle.render("Troubleshooting (pass " +
                                           std::to_string(st.attempt < 2 ? 1 : st.attempt) + ")"));
  if (st.steps.empty()) lines.push_back("  " + styleMuted.render("starting…"));
  for (const auto& row : st.steps) {
    std::string head = "  " + stageIcon(row.state, st.spin) + " " + styleText.render(core::title(row.stage));
    if (row.state != core::StageState::Checking && row.elapsed.count() > 0) {
      // Rounds to the nearest 10 ms: 1234567890 ns becomes 1.23 s, and anything under 5 ms shows
      // as "0s".
      const auto rounded = std::chrono::nanoseconds(
          (std::chrono::duration_cast<std::chrono::nanoseconds>(row.elapsed).count() + 5000000) / 10000000 *
          10000000);
      head += "  " + styleMuted.render(formatDuration(rounded));
    }
    lines.push_back(head);
    addWrapped(lines, row.detail, inner - 4, "    ", styleSubtle);
    // Once a stage has passed, its advice no longer applies and is hidden.
    if (!row.remedy.empty() && row.state != core::StageState::Passed)
      addWrapped(lines, row.remedy, inner - 4, "    ", styleWarning);
  }
  lines.emplace_back();
  // The order matters: an open question changes what r does, so its keys must show even if the
  // owner is also needed or a retry is set.
  if (question) {
    lines.push_back(styleSectionTitle.render("Your call"));
    addWrapped(lines, st.askOwner, inner - 2, "  ", styleText);
    lines.emplace_back();
    lines.push_back(styleMuted.render("  [r] resume the turn   [n] start fresh   [Esc] leave it"));
  } else if (st.needsOwner) {
    lines.push_back(styleWarning.render("  Automatic retrying is paused until this is cleared."));
    lines.push_back(styleMuted.render("  [r] retry now   [Ctrl+C] leave"));
  } else if (st.nextRetry != TimePoint{}) {
    // Rounded to whole seconds, so 1.6 s left reads "2s"; an overdue attempt shows "0s" instead of
    // a negative time.
    const double left = std::chrono::duration<double>(st.nextRetry - now()).count();
    const long long secs = std::max<long long>(0, std::llround(left));
    lines.push_back(styleMuted.render("  Next attempt in " + formatDuration(std::chrono::seconds(secs)) +
                                      "   ·   [r] retry now"));
  } else {
    lines.push_back(styleMuted.render("  Working…   ·   [r] retry now"));
  }
  // Left out while the question is open, since the user then decides whether the turn continues.
  if (st.resumeKnown && !trim(st.resumePrompt).empty() && !question) {
    lines.emplace_back();
    lines.push_back(
        styleInfo.render("  The interrupted turn will continue on its own once the stream is back."));
  }
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) body += '\n';
    body += lines[i];
  }
  const std::string box = styleOverlayBox.width(w).render(body);
  // Height is measured on the finished box, which includes the border, the padding and any line
  // the box itself wrapped.
  const auto boxLines = tui::splitLines(box);
  const std::size_t room = static_cast<std::size_t>(std::max(h - 2, 0));
  if (boxLines.size() <= room || boxLines.size() <= 4) return box;
  // Too tall: keep the head and the last four lines (the last two of text, the bottom padding
  // and the border), so the keys stay in sight.
  const std::size_t tail = 4;
  // With h = 20 this keeps 14 lines, and the tail of 4 fills the 18 allowed. On a very low screen
  // it still asks for two, so the result may exceed the room. The subtraction cannot wrap, because
  // boxes of four lines or fewer have already been returned.
  const std::size_t head = std::min(static_cast<std::size_t>(std::max(h - 2, 6) - 4), boxLines.size() - tail);
  std::string out;
  for (std::size_t i = 0; i < head; ++i) {
    out.append(boxLines[i]);
    out += '\n';
  }
  for (std::size_t i = boxLines.size() - tail; i < boxLines.size(); ++i) {
    out.append(boxLines[i]);
    if (i + 1 < boxLines.size()) out += '\n';
  }
  return out;
}

}  // namespace ui
