#include "ui/text/sanitize.h"

#include <algorithm>

#include "tui/text.h"

namespace ui {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;

// The C1 introducers, as code points (U+0080-U+009F arrive UTF-8 encoded).
constexpr char32_t kC1Dcs = 0x90, kC1Sos = 0x98, kC1Csi = 0x9B, kC1St = 0x9C, kC1Osc = 0x9D, kC1Pm = 0x9E,
                   kC1Apc = 0x9F;

bool isC1StringIntroducer(char32_t c) {
  return c == kC1Dcs || c == kC1Sos || c == kC1Osc || c == kC1Pm || c == kC1Apc;
}

// Bidi controls and invisible zero-width characters: in a one-line label they could reorder
// or hide what the user reads. The joiners stay (emoji and several scripts need them).
bool isBidiOrInvisible(char32_t c) {
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Scanner {
  std::string_view in;
  bool keepSgr;  // body form: keep colours, "\n", "\t"; label form: blanks instead
  std::string out;
  std::size_t lineStart = 0;  // where the current line starts in `out`
  bool pendingCr = false;     // a lone "\r" waits for text that overwrites the line

  // Only for scanBody: where the result can still change, and which output offsets map back
  // to which input offsets.
  BodyScan* scan = nullptr;
  std::size_t crAt = 0, crOut = 0;  // input and output offsets of the pending "\r"
  bool plain = false;               // body form without colours or bidi controls: copied text
  bool lastOpen = false;            // the last piece reached the end of the input and may go on

  // The result from input offset `at` (output offset `outAt`) on may change with more input.
  void unsettled(std::size_t at, std::size_t outAt) {
    if (scan == nullptr || at >= scan->settledIn) return;
    scan->settledIn = at;
    scan->settledOut = std::min(scan->settledOut, outAt);
  }
  // Output [outAt, outAt + n) is input [at, at + n) byte for byte; n == 0 marks a point only.
  void mapped(std::size_t at, std::size_t outAt, std::size_t n) {
    if (scan == nullptr || pendingCr) return;
    auto& a = scan->anchors;
    if (!a.empty() && a.back().in + a.back().bytes == at && a.back().out + a.back().bytes == outAt) {
      a.back().bytes += n;
    } else {
      a.push_back({at, outAt, n});
    }
  }

  // End of a control string (OSC, DCS, ...) whose payload starts at p: just past its
  // terminator (BEL, ESC "\", 8-bit ST, or CAN/SUB which abort it). An ESC that does not
  // start ST also ends it, unconsumed, like a terminal would. With no terminator at all the
  // string ends at the end of its line, so one broken sequence cannot hide all later output.
  std::size_t stringEnd(std::size_t introStart, std::size_t p) {
    for (std::size_t i = p; i < in.size(); ++i) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c == kBel || c == kCan || c == kSub) return i + 1;
      if (c == kEsc) return (i + 1 < in.size() && in[i + 1] == '\\') ? i + 2 : i;
      if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == kC1St) {
        return i + 2;
      }
    }
    unsettled(introStart, out.size());  // a terminator may still come
    const std::size_t nl = in.find('\n', p);
    return nl == std::string_view::npos ? in.size() : nl;
  }

  // A control sequence whose parameters start at p. Returns where scanning resumes; appends
  // the sequence when it is a plain SGR and colours are kept.
  std::size_t controlSequence(std::size_t introStart, std::size_t p, bool sevenBit) {
    std::size_t i = p;
    bool plainParams = true;
    while (i < in.size()) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c < 0x30 || c > 0x3F) break;
      if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) plainParams = false;
      ++i;
    }
    bool intermediates = false;
    while (i < in.size()) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c < 0x20 || c > 0x2F) break;
      intermediates = true;
      ++i;
    }
    if (i >= in.size()) return in.size();  // unterminated: nothing after it is text
    const auto final = static_cast<unsigned char>(in[i]);
    if (final < 0x40 || final > 0x7E) return i;  // malformed: drop it, rescan from here
    if (keepSgr && !plain && sevenBit && final == 'm' && plainParams && !intermediates) {
      out.append(in.substr(introStart, i + 1 - introStart));
    }
    return i + 1;
  }

  // An escape sequence starting with the ESC at `at`; returns where scanning resumes.
  std::size_t escape(std::size_t at) {
    const std::size_t p = at + 1;
    if (p >= in.size()) return in.size();
    const auto c = static_cast<unsigned char>(in[p]);
    switch (c) {
      case '[':
        return controlSequence(at, p + 1, true);
      case ']':
      case 'P':
      case 'X':
      case '^':
      case '_':
        return stringEnd(at, p + 1);
      default:
        break;
    }
    if (c >= 0x20 && c <= 0x2F) {  // ESC, intermediates, final (character sets and the like)
      std::size_t i = p;
      while (i < in.size() && static_cast<unsigned char>(in[i]) >= 0x20 &&
             static_cast<unsigned char>(in[i]) <= 0x2F) {
        ++i;
      }
      if (i < in.size() && static_cast<unsigned char>(in[i]) >= 0x30 &&
          static_cast<unsigned char>(in[i]) <= 0x7E) {
        ++i;
      }
      return i;
    }
    if (c >= 0x30 && c <= 0x7E) return p + 1;  // two-character escape
    return p;                                  // a stray ESC: drop it alone
  }

  // Text is about to be written on the current line: a pending "\r" makes it overwrite what
  // the line held. Colour changes in the overwritten part are kept so the colour state stays.
  void beforeText() {
    if (!pendingCr) return;
    pendingCr = false;
    if (scan != nullptr) {
      if (lineStart == 0 && scan->continuesLine) scan->rewritesLine = true;
      if (scan->settledOut > lineStart) scan->settledOut = lineStart;
      auto& a = scan->anchors;
      while (!a.empty() && a.back().out > lineStart) a.pop_back();
      if (!a.empty() && a.back().out + a.back().bytes > lineStart) a.back().bytes = lineStart - a.back().out;
    }
    const std::string dropped = out.substr(lineStart);
    out.resize(lineStart);
    for (std::size_t i = 0; i < dropped.size(); ++i) {
      if (static_cast<unsigned char>(dropped[i]) != kEsc) continue;
      const std::size_t n = tui::escapeBytes(dropped, i);
      out.append(dropped, i, n);
      i += n - 1;
    }
  }

  void newline() {
    pendingCr = false;
    out.push_back(keepSgr ? '\n' : ' ');
    lineStart = out.size();
  }

  // One step per kind of input at i; each returns where scanning resumes.

  // A run of printable ASCII, copied in one piece.
  std::size_t printable(std::size_t i) {
    std::size_t j = i + 1;
    while (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x20 &&
           static_cast<unsigned char>(in[j]) < 0x7F) {
      ++j;
    }
    beforeText();
    mapped(i, out.size(), j - i);
    out.append(in.substr(i, j - i));
    return j;
  }

  std::size_t escapeStep(std::size_t i) {
    const std::size_t before = out.size();
    const std::size_t next = escape(i);
    lastOpen = next >= in.size();
    mapped(i, before, out.size() - before);  // a kept colour is copied as sent
    mapped(next, out.size(), 0);
    return next;
  }

  std::size_t lineFeed(std::size_t i) {
    newline();
    mapped(i, out.size() - 1, 1);
    return i + 1;
  }

  std::size_t carriageReturn(std::size_t i) {
    if (i + 1 < in.size() && in[i + 1] == '\n') return i + 1;  // "\r\n" is a line break
    if (keepSgr) {
      pendingCr = true;
      crAt = i;
      crOut = out.size();
    } else {
      beforeText();
      out.push_back(' ');
    }
    return i + 1;
  }

  std::size_t tab(std::size_t i) {
    beforeText();
    if (scan != nullptr) {
      out.append("    ");  // drawn text has no tabs
      mapped(i + 1, out.size(), 0);
    } else {
      out.push_back(keepSgr ? '\t' : ' ');
    }
    return i + 1;
  }

  // Any other C0 control, and DEL: dropped.
  std::size_t c0Control(std::size_t i) {
    mapped(i + 1, out.size(), 0);
    return i + 1;
  }

  // A character beyond ASCII: a C1 control (its 8-bit sequence dropped whole), a bidi or
  // invisible control (dropped from labels), or text.
  std::size_t nonAscii(std::size_t i) {
    std::size_t next = i;
    const char32_t cp = tui::decodeRune(in, next);
    lastOpen = next >= in.size();
    if (cp >= 0x80 && cp <= 0x9F) {
      if (cp == kC1Csi) {
        next = controlSequence(i, next, false);
      } else if (isC1StringIntroducer(cp)) {
        next = stringEnd(i, next);
      }
      lastOpen = next >= in.size();
      mapped(next, out.size(), 0);
      return next;
    }
    if ((!keepSgr || plain) && isBidiOrInvisible(cp)) return next;
    beforeText();
    const std::size_t before = out.size();
    tui::appendUtf8(out, cp);  // invalid input decoded as U+FFFD
    if (out.compare(before, std::string::npos, in.substr(i, next - i)) == 0) {
      mapped(i, before, next - i);
    } else {
      mapped(next, out.size(), 0);
    }
    return next;
  }

  std::size_t step(std::size_t i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c < 0x7F) return printable(i);
    if (c == kEsc) return escapeStep(i);
    if (c == '\n') return lineFeed(i);
    if (c == '\r') return carriageReturn(i);
    if (c == '\t') return tab(i);
    if (c < 0x80) return c0Control(i);
    return nonAscii(i);
  }

  std::string run() {
    out.reserve(in.size());
    std::size_t i = 0;
    std::size_t lastStart = 0, lastOut = 0;
    while (i < in.size()) {
      lastStart = i;
      lastOut = out.size();
      lastOpen = false;
      i = step(i);
    }
    if (scan != nullptr) {
      if (lastOpen) unsettled(lastStart, lastOut);
      if (pendingCr) unsettled(crAt, crOut);
    }
    return std::move(out);
  }
};

}  // namespace

std::string sanitizeBody(std::string_view text) { return Scanner{text, true, {}}.run(); }

BodyScan scanBody(std::string_view text, bool continuesLine) {
  BodyScan scan;
  scan.continuesLine = continuesLine;
  scan.settledIn = text.size();
  scan.settledOut = kNone;
  Scanner s{text, true, {}};
  s.scan = &scan;
  scan.text = s.run();
  scan.settledOut = std::min(scan.settledOut, scan.text.size());
  return scan;
}

std::size_t BodyScan::inputAt(std::size_t outPos) const {
  // The earliest input offset wins: a piece that gave no output may still be unsettled.
  const auto it = std::lower_bound(anchors.begin(), anchors.end(), outPos,
                                   [](const Anchor& a, std::size_t o) { return a.out + a.bytes < o; });
  if (it == anchors.end() || it->out > outPos) return kNone;
  return it->in + (outPos - it->out);
}

std::string sanitizeLabel(std::string_view text) { return Scanner{text, false, {}}.run(); }

std::string label(std::string_view text) { return sanitizeLabel(text); }

std::string sanitizeCopy(std::string_view text) {
  Scanner s{text, true, {}};
  s.plain = true;
  return s.run();
}

namespace {

// A window title also loses the joiners the body keeps: a title is one plain line.
bool invisibleControl(char32_t cp) {
  return isBidiOrInvisible(cp) || cp == 0x180E || cp == 0x200C || cp == 0x200D ||
         (cp >= 0x2065 && cp <= 0x206F);
}

}  // namespace

std::string sanitizeWindowTitle(std::string_view text) {
  const std::string label = sanitizeLabel(text);
  std::string out;
  out.reserve(label.size());
  std::size_t i = 0;
  while (i < label.size()) {
    const std::size_t start = i;
    if (!invisibleControl(tui::decodeRune(label, i))) out.append(label, start, i - start);
  }
  return out;
}

}  // namespace ui
