#include "ui/sanitize.h"

#include "tui/text.h"

namespace ui {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;

// The C1 introducers, as code points (U+0080-U+009F arrive UTF-8 encoded).
constexpr char32_t kC1Dcs = 0x90, kC1Sos = 0x98, kC1Csi = 0x9B, kC1St = 0x9C, kC1Osc = 0x9D,
                   kC1Pm = 0x9E, kC1Apc = 0x9F;

bool isC1StringIntroducer(char32_t c) {
  return c == kC1Dcs || c == kC1Sos || c == kC1Osc || c == kC1Pm || c == kC1Apc;
}

// Bidi controls and invisible zero-width characters: in a one-line label they could reorder
// or hide what the user reads. The joiners stay (emoji and several scripts need them).
bool isBidiOrInvisible(char32_t c) {
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

struct Scanner {
  std::string_view in;
  bool keepSgr;  // body form: keep colours, "\n", "\t"; label form: blanks instead
  std::string out;
  std::size_t lineStart = 0;  // where the current line starts in `out`
  bool pendingCr = false;     // a lone "\r" waits for text that overwrites the line

  // End of a control string (OSC, DCS, ...) whose payload starts at p: just past its
  // terminator (BEL, ESC "\", 8-bit ST, or CAN/SUB which abort it). An ESC that does not
  // start ST also ends it, unconsumed, like a terminal would. With no terminator at all the
  // string ends at the end of its line, so one broken sequence cannot hide all later output.
  std::size_t stringEnd(std::size_t p) const {
    for (std::size_t i = p; i < in.size(); ++i) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c == kBel || c == kCan || c == kSub) return i + 1;
      if (c == kEsc) return (i + 1 < in.size() && in[i + 1] == '\\') ? i + 2 : i;
      if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == kC1St) {
        return i + 2;
      }
    }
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
    if (keepSgr && sevenBit && final == 'm' && plainParams && !intermediates) {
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
      case ']': case 'P': case 'X': case '^': case '_':
        return stringEnd(p + 1);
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
    return p;                                   // a stray ESC: drop it alone
  }

  // Text is about to be written on the current line: a pending "\r" makes it overwrite what
  // the line held. Colour changes in the overwritten part are kept so the colour state stays.
  void beforeText() {
    if (!pendingCr) return;
    pendingCr = false;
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

  std::string run() {
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c >= 0x20 && c < 0x7F) {
        std::size_t j = i + 1;
        while (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x20 &&
               static_cast<unsigned char>(in[j]) < 0x7F) {
          ++j;
        }
        beforeText();
        out.append(in.substr(i, j - i));
        i = j;
        continue;
      }
      if (c == kEsc) {
        i = escape(i);
        continue;
      }
      if (c == '\n') {
        newline();
        ++i;
        continue;
      }
      if (c == '\r') {
        if (i + 1 < in.size() && in[i + 1] == '\n') {
          ++i;  // "\r\n" is a line break
        } else if (keepSgr) {
          pendingCr = true;
          ++i;
        } else {
          beforeText();
          out.push_back(' ');
          ++i;
        }
        continue;
      }
      if (c == '\t') {
        beforeText();
        out.push_back(keepSgr ? '\t' : ' ');
        ++i;
        continue;
      }
      if (c < 0x80) {  // any other C0 control, and DEL
        ++i;
        continue;
      }
      std::size_t next = i;
      const char32_t cp = tui::decodeRune(in, next);
      if (cp >= 0x80 && cp <= 0x9F) {
        if (cp == kC1Csi) {
          i = controlSequence(i, next, false);
        } else if (isC1StringIntroducer(cp)) {
          i = stringEnd(next);
        } else {
          i = next;
        }
        continue;
      }
      if (!keepSgr && isBidiOrInvisible(cp)) {
        i = next;
        continue;
      }
      beforeText();
      tui::appendUtf8(out, cp);  // invalid input decoded as U+FFFD
      i = next;
    }
    return std::move(out);
  }
};

}  // namespace

std::string sanitizeBody(std::string_view text) { return Scanner{text, true, {}}.run(); }

std::string sanitizeLabel(std::string_view text) { return Scanner{text, false, {}}.run(); }

namespace {

bool invisibleControl(char32_t cp) {
  return cp == 0x061C ||                    // Arabic letter mark
         cp == 0x180E ||                    // Mongolian vowel separator
         (cp >= 0x200B && cp <= 0x200F) ||  // zero-width space, joiners, direction marks
         (cp >= 0x202A && cp <= 0x202E) ||  // embeddings and overrides
         (cp >= 0x2060 && cp <= 0x206F) ||  // word joiner, invisible operators, isolates
         cp == 0xFEFF;                      // zero-width no-break space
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
