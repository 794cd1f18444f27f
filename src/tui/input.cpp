// The pure decoder: one event (or a verdict) from the start of a byte string.
//
// Sequence extents follow ECMA-48: CSI = ESC [ params(0x30-0x3F)* intermediates(0x20-0x2F)*
// final(0x40-0x7E); SS3 = ESC O + one byte; OSC/DCS/APC/PM/SOS strings end at ST (ESC \),
// OSC also at BEL. Key encodings follow xterm's ctlseqs (CSI/SS3 keys, modifyOtherKeys, SGR
// mouse 1006, bracketed paste 2004, focus reports 1004) and kitty's keyboard protocol (CSI code;mods u).
#include <algorithm>
#include <array>
#include <cstdint>

#include "tui/input.h"
#include "tui/input_detail.h"
#include "tui/text.h"

namespace tui {

using namespace input_detail;

namespace {

constexpr char kEsc = '\x1b';

Step complete(std::size_t consumed, InputEvent ev) {
  return {{DecodeStatus::Complete, consumed, std::move(ev)}};
}
Step invalid(std::size_t consumed) { return {{DecodeStatus::Invalid, consumed, std::nullopt}}; }
Step needMore() { return {{DecodeStatus::NeedMore, 0, std::nullopt}}; }

// True when all of `s` is a valid but unfinished UTF-8 sequence (more bytes could complete it).
bool isUtf8Prefix(std::string_view s) {
  if (s.empty()) return false;
  const int len = base::utf8LeadLength(static_cast<unsigned char>(s[0]));
  if (len <= 1 || static_cast<int>(s.size()) >= len) return false;
  std::size_t pos = 0;
  decodeRune(s, pos);  // stops early at the first bad byte
  return pos == s.size();
}

// Bytes at the end of `s` that form an unfinished UTF-8 sequence (0 when none).
std::size_t unfinishedTail(std::string_view s) {
  for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(s[s.size() - k]);
    if ((c & 0xC0) != 0x80) return isUtf8Prefix(s.substr(s.size() - k)) ? k : 0;
  }
  return 0;
}

// ---- printable text ----

// One grapheme cluster as a key; a cluster never reaches past the bytes at hand.
Step decodeCluster(std::string_view bytes) {
  if (isUtf8Prefix(bytes)) return needMore();
  // An unfinished code point at the end waits for its own key; it never joins this cluster.
  const std::size_t usable = bytes.size() - unfinishedTail(bytes);
  std::size_t first = 0;
  const char32_t cp = decodeRune(bytes, first);
  if (cp >= 0x80 && cp < 0xA0) return invalid(first);  // C1 controls type nothing
  const std::size_t end = graphemeEnd(bytes.substr(0, usable), 0);
  std::string text = validUtf8(bytes.substr(0, end));
  if (text == " ") return complete(end, KeyMsg{"space", " "});
  return complete(end, KeyMsg{text, text});
}

// ---- CSI ----

struct Csi {
  static constexpr int kMaxParams = 16;
  static constexpr int kMaxSub = 4;
  static constexpr int kMaxValue = 9'999'999;  // digit runs saturate here: no overflow
  char priv = 0;                               // '<', '=', '>' or '?' right after CSI
  bool hasIntermediate = false;
  bool dollar = false;  // the one intermediate is '$' (a mode report: CSI ? mode ; state $ y)
  bool malformed = false;
  char final = 0;
  int count = 0;  // parameters seen (at most kMaxParams kept)
  std::array<std::array<int, kMaxSub>, kMaxParams> p{};

  // Sub-parameter `sub` of parameter `i`; `def` when absent.
  int get(int i, int sub = 0, int def = -1) const {
    if (i >= count || i >= kMaxParams) return def;
    const int v = p[i][sub];
    return v < 0 ? def : v;
  }
};

Csi parseCsiParams(std::string_view params, std::string_view intermediates, char final) {
  Csi c;
  c.final = final;
  c.hasIntermediate = !intermediates.empty();
  c.dollar = intermediates == "$";
  for (auto& row : c.p) row.fill(-1);
  std::size_t i = 0;
  if (!params.empty() && params[0] >= '<' && params[0] <= '?') c.priv = params[i++];
  if (i == params.size()) return c;
  int param = 0, sub = 0;
  c.count = 1;
  for (; i < params.size(); ++i) {
    const char ch = params[i];
    if (ch >= '0' && ch <= '9') {
      if (param < Csi::kMaxParams && sub < Csi::kMaxSub) {
        int& v = c.p[param][sub];
        if (v < 0) v = 0;
        if (v <= (Csi::kMaxValue - (ch - '0')) / 10)
          v = v * 10 + (ch - '0');
        else
          v = Csi::kMaxValue;
      }
    } else if (ch == ';') {
      ++param;
      sub = 0;
      if (param < Csi::kMaxParams) c.count = param + 1;
    } else if (ch == ':') {
      ++sub;
    } else {
      c.malformed = true;  // a private marker anywhere but first
    }
  }
  return c;
}

Step mouseSgr(const Csi& c, std::size_t consumed) {
  const int b = c.get(0), x = c.get(1), y = c.get(2);
  if (b < 0 || x < 1 || y < 1 || c.count != 3) return invalid(consumed);
  if (b & 128) return invalid(consumed);  // buttons 8-11: nothing here binds them
  MouseMsg m;
  m.x = x - 1;
  m.y = y - 1;
  m.shift = b & 4;
  m.alt = b & 8;
  m.ctrl = b & 16;
  const int low = b & 3;
  const bool release = c.final == 'm';
  if (b & 64) {
    if (release) return invalid(consumed);  // wheels have no release
    static constexpr MouseButton kWheel[] = {MouseButton::WheelUp, MouseButton::WheelDown,
                                             MouseButton::WheelLeft, MouseButton::WheelRight};
    m.button = kWheel[low];
    m.action = MouseAction::Press;
    return complete(consumed, m);
  }
  static constexpr MouseButton kButton[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                            MouseButton::None};
  m.button = kButton[low];
  if (b & 32)
    m.action = MouseAction::Motion;
  else if (release || low == 3)
    m.action = MouseAction::Release;
  else
    m.action = MouseAction::Press;
  return complete(consumed, m);
}

// Legacy X10 mouse report: CSI M followed by three raw bytes (button+32, x+33, y+33).
// Only seen from terminals that ignore the SGR mode request.
Step mouseX10(std::string_view bytes) {
  if (bytes.size() < 6) return needMore();
  const int b = static_cast<unsigned char>(bytes[3]) - 32;
  const int x = static_cast<unsigned char>(bytes[4]) - 33;
  const int y = static_cast<unsigned char>(bytes[5]) - 33;
  if (b < 0 || x < 0 || y < 0) return invalid(6);
  Csi c;
  for (auto& row : c.p) row.fill(-1);
  c.count = 3;
  c.p[0][0] = b;
  c.p[1][0] = x + 1;
  c.p[2][0] = y + 1;
  c.final = 'M';
  return mouseSgr(c, 6);
}

Step keyStep(bool ok, std::size_t consumed, const KeyMsg& k) {
  return ok ? complete(consumed, k) : invalid(consumed);
}

Step dispatchCsi(std::string_view bytes, const Csi& c, std::size_t consumed) {
  if (!c.malformed && c.dollar && c.priv == '?' && c.final == 'y' && c.count == 2)
    return complete(consumed, ModeReportMsg{c.get(0), c.get(1, 0, 0)});
  if (c.malformed || c.hasIntermediate) return invalid(consumed);
  if (c.priv == '<' && (c.final == 'M' || c.final == 'm')) return mouseSgr(c, consumed);
  if (c.priv == '?' && c.final == 'u') return complete(consumed, KeyboardProtocolMsg{std::max(c.get(0), 0)});
  if (c.priv != 0) return invalid(consumed);  // other terminal reports: nothing to do with them

  KeyMsg k;
  const Mods mods = modsFromParam(c.get(1, 0, 1));
  // kitty's event type (mods:type): 3 is a key release; every binding acts on presses.
  if (c.get(1, 1, 1) == 3) return invalid(consumed);
  switch (c.final) {
    case 'u': {
      const int code = c.get(0);
      if (code < 0) return invalid(consumed);
      const int shifted = c.get(0, 1, 0);
      return keyStep(keyFromCodepoint(static_cast<char32_t>(code), mods, static_cast<char32_t>(shifted), k),
                     consumed, k);
    }
    case '~': {
      const int n = c.get(0);
      if (n == 200) {
        Step s = invalid(consumed);
        s.d.status = DecodeStatus::Complete;
        s.pasteStart = true;
        return s;
      }
      if (n == 27) {  // xterm modifyOtherKeys: CSI 27 ; mods ; code ~
        const int code = c.get(2);
        if (code < 0) return invalid(consumed);
        return keyStep(keyFromCodepoint(static_cast<char32_t>(code), modsFromParam(c.get(1, 0, 1)), 0, k),
                       consumed, k);
      }
      return keyStep(tildeKey(n, mods, k), consumed, k);
    }
    case 'M':
      if (c.count == 0) return mouseX10(bytes);
      return invalid(consumed);
    case '[': {  // Linux console F1-F5: CSI [ A..E
      if (c.count != 0) return invalid(consumed);
      if (bytes.size() < 4) return needMore();
      const char f = bytes[3];
      if (f < 'A' || f > 'E') return invalid(3);
      const char name[3] = {'f', static_cast<char>('1' + (f - 'A')), 0};
      return complete(4, makeKey(name, {}));
    }
    case 'I':
    case 'O':  // focus in / out (mode 1004): no parameters, no key is encoded this way
      if (c.count != 0) return invalid(consumed);
      return complete(consumed, FocusMsg{c.final == 'I'});
    default:
      // Letter keys: no parameter, or "1;mods" (xterm). CSI row;col R is a cursor report,
      // which we never ask for, so CSI 1;mods R stays f3.
      if (c.count >= 1 && c.get(0, 0, 1) != 1) return invalid(consumed);
      return keyStep(letterKey(c.final, mods, k), consumed, k);
  }
}

Step decodeCsi(std::string_view bytes) {
  // bytes starts with ESC [
  std::size_t j = 2;
  std::size_t interStart = std::string_view::npos;
  for (; j < bytes.size(); ++j) {
    if (j >= kMaxCsiBytes) {
      Step s = invalid(j);
      s.skip = Skip::Csi;
      return s;
    }
    const unsigned char b = static_cast<unsigned char>(bytes[j]);
    if (b >= 0x30 && b <= 0x3F) {
      if (interStart != std::string_view::npos) return invalid(j + 1);  // parameter after intermediate
      continue;
    }
    if (b >= 0x20 && b <= 0x2F) {
      if (interStart == std::string_view::npos) interStart = j;
      continue;
    }
    if (b >= 0x40 && b <= 0x7E) {
      const std::size_t paramEnd = interStart == std::string_view::npos ? j : interStart;
      const Csi c = parseCsiParams(bytes.substr(2, paramEnd - 2), bytes.substr(paramEnd, j - paramEnd),
                                   static_cast<char>(b));
      return dispatchCsi(bytes, c, j + 1);
    }
    return invalid(j);  // a control byte cuts the sequence short; it is decoded on its own
  }
  return needMore();
}

// ---- SS3 ----

Step decodeSs3(std::string_view bytes) {
  if (bytes.size() < 3) return needMore();
  const char f = bytes[2];
  KeyMsg k;
  if (f >= '2' && f <= '9') {  // a modifier digit before the letter (older Konsole, some xterms)
    if (bytes.size() < 4) return needMore();
    if (letterKey(bytes[3], modsFromParam(f - '0'), k) && bytes[3] != 'Z') return complete(4, k);
    return complete(2, KeyMsg{"alt+O", ""});
  }
  if (letterKey(f, {}, k) && f != 'Z') return complete(3, k);
  if (f == 'M') return complete(3, KeyMsg{"enter", ""});  // keypad Enter
  if (f == 'X') return complete(3, KeyMsg{"=", "="});
  if (f >= 'j' && f <= 'y') {  // keypad characters in application mode
    static constexpr std::string_view kKeypad = "*+,-./0123456789";
    const std::string ch(1, kKeypad[f - 'j']);
    return complete(3, KeyMsg{ch, ch});
  }
  if (static_cast<unsigned char>(f) >= 0x40 && static_cast<unsigned char>(f) <= 0x7E) return invalid(3);
  return complete(2, KeyMsg{"alt+O", ""});  // not SS3 after all: Alt+Shift+O
}

// ---- strings (OSC, DCS, APC, PM, SOS) ----

uint8_t scaleHex(std::string_view digits) {
  unsigned v = 0;
  for (char ch : digits) v = v * 16 + static_cast<unsigned>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
  const unsigned max = (1u << (4 * digits.size())) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

bool isHex(char ch) { return (ch >= '0' && ch <= '9') || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f'); }

// "11;rgb:R/G/B" with 1-4 hex digits per channel.
std::optional<BackgroundColorMsg> parseBackground(std::string_view body) {
  if (!body.starts_with("11;rgb:")) return std::nullopt;
  body.remove_prefix(7);
  uint8_t ch[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t n = 0;
    while (n < body.size() && isHex(body[n])) ++n;
    if (n == 0 || n > 4) return std::nullopt;
    ch[i] = scaleHex(body.substr(0, n));
    body.remove_prefix(n);
    if (i < 2) {
      if (body.empty() || body[0] != '/') return std::nullopt;
      body.remove_prefix(1);
    }
  }
  if (!body.empty()) return std::nullopt;
  return BackgroundColorMsg{ch[0], ch[1], ch[2]};
}

Step decodeString(std::string_view bytes) {
  // bytes starts with ESC and an introducer: ] P _ ^ X
  const bool osc = bytes[1] == ']';
  for (std::size_t j = 2; j < bytes.size(); ++j) {
    if (j >= kMaxStringBytes) {
      Step s = invalid(j);
      s.skip = Skip::String;
      return s;
    }
    std::size_t end = 0, bodyEnd = j;
    if (bytes[j] == '\a' && osc) {
      end = j + 1;
    } else if (bytes[j] == kEsc) {
      if (j + 1 >= bytes.size()) return needMore();
      if (bytes[j + 1] != '\\') return invalid(j);  // another sequence begins: this one was cut off
      end = j + 2;
    } else {
      continue;
    }
    if (osc) {
      if (auto bg = parseBackground(bytes.substr(2, bodyEnd - 2))) return complete(end, *bg);
    }
    return invalid(end);
  }
  return needMore();
}

// ---- ESC-prefixed ----

bool isStringIntroducer(char c) { return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X'; }

Step decodeEscape(std::string_view bytes) {
  if (bytes.size() < 2) return needMore();
  const char c = bytes[1];
  if (c == '[') return decodeCsi(bytes);
  if (c == 'O') return decodeSs3(bytes);
  if (isStringIntroducer(c)) return decodeString(bytes);
  if (c == kEsc) {
    // ESC ESC [ ... and ESC ESC O ...: some terminals send Alt+key this way. Otherwise two
    // Esc presses that arrived together.
    if (bytes.size() < 3) return needMore();
    if (bytes[2] == '[' || bytes[2] == 'O') {
      Step inner = decodeEscape(bytes.substr(1));
      if (inner.d.status == DecodeStatus::NeedMore) return inner;
      if (inner.d.status == DecodeStatus::Complete && inner.d.event &&
          std::holds_alternative<KeyMsg>(*inner.d.event)) {
        return complete(inner.d.consumed + 1, withAlt(std::get<KeyMsg>(*inner.d.event)));
      }
    }
    return complete(1, KeyMsg{"esc", ""});
  }
  const unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return complete(2, withAlt(controlKey(u)));
  Step inner = decodeCluster(bytes.substr(1));
  if (inner.d.status == DecodeStatus::NeedMore) return inner;
  if (!inner.d.event) return complete(1, KeyMsg{"esc", ""});  // ESC + C1 control: keep the Esc
  return complete(inner.d.consumed + 1, withAlt(std::get<KeyMsg>(*inner.d.event)));
}

}  // namespace

namespace input_detail {

Step decodeStep(std::string_view bytes) {
  if (bytes.empty()) return needMore();
  const unsigned char c = static_cast<unsigned char>(bytes[0]);
  if (c == 0x1B) return decodeEscape(bytes);
  if (c < 0x20 || c == 0x7F) return complete(1, controlKey(c));
  return decodeCluster(bytes);
}

}  // namespace input_detail

Decoded decodeInput(std::string_view bytes) {
  Step s = decodeStep(bytes);
  if (!s.pasteStart) return s.d;
  // A whole paste at hand decodes as one message; the reader does this incrementally.
  const std::size_t body = s.d.consumed;
  const std::size_t end = bytes.find(kPasteEnd, body);
  if (end == std::string_view::npos) return {DecodeStatus::NeedMore, 0, std::nullopt};
  return {DecodeStatus::Complete, end + kPasteEnd.size(),
          PasteMsg{normalizePaste(bytes.substr(body, end - body))}};
}

}  // namespace tui
