#include "ui/input/notify.h"

#include <utf8proc.h>

#include "tui/text.h"
#include "ui/session/model.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

constexpr std::string_view kPrefix = "korvane: ";
// Room for runtime text in a notification: desktops show about one line.
constexpr int kNudgeChars = 60;
// A turn shorter than this finished while the user was still looking.
constexpr auto kLongTurn = std::chrono::seconds(10);
// At most one nudge (bell and notification) this often: a runtime asking a thousand times
// must not ring a thousand times.
constexpr auto kNudgeGap = std::chrono::seconds(5);

// `text` as one line of at most `chars` code points, cut with "…" between grapheme clusters
// only, so a cut never leaves half an emoji or a base without its marks.
std::string clipGraphemes(std::string_view text, int chars) {
  const std::string_view t = trimView(text);
  const auto limit = static_cast<std::size_t>(std::max(chars, 1));
  if (tui::charCount(t) <= limit) return std::string(t);
  std::size_t pos = 0, kept = 0;
  while (pos < t.size()) {
    const std::size_t end = tui::graphemeEnd(t, pos);
    const std::size_t n = tui::charCount(t.substr(pos, end - pos));
    if (kept + n > limit - 1) break;
    kept += n;
    pos = end;
  }
  return std::string(t.substr(0, pos)) + "…";
}

}  // namespace

std::string notificationLabel(std::string_view text, int chars) {
  const std::string clean = sanitizeLabel(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < clean.size()) {
    const std::size_t start = pos;
    const char32_t cp = tui::decodeRune(clean, pos);
    // Format characters (Cf): bidi overrides and isolates, zero-width joiners and spaces.
    if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF) continue;
    out.append(clean, start, pos - start);
  }
  return clipGraphemes(out, chars);
}

std::string approvalNudge(std::string_view tool) {
  const std::string name = notificationLabel(tool, kNudgeChars);
  return std::string(kPrefix) + "approve " + (name.empty() ? std::string("a tool") : name) + "?";
}

std::string questionNudge(std::string_view question) {
  const std::string q = notificationLabel(question, kNudgeChars);
  return std::string(kPrefix) + (q.empty() ? std::string("the agent has a question") : "question: " + q);
}

std::string nudgeBytes(NotifyMode mode, bool osc777, std::string_view text) {
  if (mode == NotifyMode::Off) return {};
  std::string out = "\a";
  if (mode == NotifyMode::Bell) return out;
  if (osc777) {
    std::string_view body = text;
    if (body.starts_with(kPrefix)) body.remove_prefix(kPrefix.size());
    out += "\x1b]777;notify;korvane;";
    out += body;
  } else {
    out += "\x1b]9;";
    out += text;
  }
  out += '\a';
  return out;
}

Cmd Model::nudgeFor(const core::Frame& f, bool wasBusy, TimePoint started) {
  if (termFocused || opts.settings.notify == NotifyMode::Off) return Cmd::none();
  std::string text;
  switch (f.kind) {
    case core::FrameKind::ApprovalRequest:
      text = approvalNudge(f.name);
      break;
    case core::FrameKind::Clarify:
      text = questionNudge(f.question);
      break;
    case core::FrameKind::TurnEnd:
      if (wasBusy && started != TimePoint{} && now() - started >= kLongTurn)
        text = std::string(kTurnFinishedNudge);
      break;
    default:
      break;
  }
  if (text.empty()) return Cmd::none();
  if (lastNudge != TimePoint{} && now() - lastNudge < kNudgeGap) return Cmd::none();
  lastNudge = now();
  return Cmd::writeRaw(nudgeBytes(opts.settings.notify, opts.settings.osc777, text));
}

}  // namespace ui
