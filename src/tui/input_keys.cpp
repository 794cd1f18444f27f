/*
 * Turns the numbers, letters and control bytes that the decoder extracts into KeyMsg values, so
 * that one key gets one name whichever encoding delivered it. The lookups for code points, tilde
 * numbers and final letters each pick a base name and mostly leave the spelling to makeKey, which
 * sets the prefix order that withAlt relies on. They return false for an unknown key without
 * touching the output, and the decoder then reports an invalid sequence. No state is kept between
 * calls.
 */
#include "tui/input_detail.h"

#include "tui/text.h"

namespace tui::input_detail {

// The value 6 gives bits 5, which is shift plus ctrl. The early return also keeps 0 from becoming
// -1, which would set every modifier.
Mods modsFromParam(int value) {
  Mods m;
  if (value <= 1) return m;
  const int bits = value - 1;
  m.shift = bits & 1;
  m.alt = bits & 2;
  m.ctrl = bits & 4;
  m.super = bits & 8;
  m.hyper = bits & 16;
  m.meta = bits & 32;
  // 64 (caps lock) and 128 (num lock) are lock states, not chords.
  return m;
}

// The prefix order is fixed, so a chord has a single spelling whatever sequence reported it: ctrl
// and shift on "up" always give "ctrl+shift+up".
KeyMsg makeKey(std::string_view base, Mods mods, std::string_view text) {
  KeyMsg k;
  if (mods.ctrl) k.name += "ctrl+";
  if (mods.alt) k.name += "alt+";
  if (mods.shift) k.name += "shift+";
  if (mods.super) k.name += "super+";
  if (mods.hyper) k.name += "hyper+";
  if (mods.meta) k.name += "meta+";
  k.name += base;
  if (!mods.ctrl && !mods.alt && !mods.super && !mods.hyper && !mods.meta) k.text = text;
  return k;
}

// Inserts alt where makeKey would have put it, after ctrl and before the rest: "ctrl+a" becomes
// "ctrl+alt+a" and "shift+tab" becomes "alt+shift+tab". A name that already has alt stays as it
// is, but its text is still cleared.
KeyMsg withAlt(KeyMsg key) {
  key.text.clear();
  std::string_view n = key.name;
  if (n.starts_with("ctrl+")) {
    if (!n.substr(5).starts_with("alt+")) key.name.insert(5, "alt+");
  } else if (!n.starts_with("alt+")) {
    key.name.insert(0, "alt+");
  }
  return key;
}

KeyMsg controlKey(unsigned char c) {
  switch (c) {
    case 0x00:
      return {"ctrl+space", ""};
    case 0x08:
    case 0x7F:
      return {"backspace", ""};
    case 0x09:
      return {"tab", ""};
    case 0x0D:
      return {"enter", ""};
    case 0x1B:
      return {"esc", ""};
    case 0x1C:
      return {"ctrl+\\", ""};
    case 0x1D:
      return {"ctrl+]", ""};
    case 0x1E:
      return {"ctrl+^", ""};
    case 0x1F:
      return {"ctrl+_", ""};
    default:
      break;
  }
  // With the cases above gone, callers leave only 0x01 to 0x1A here, so 0x01 maps to "ctrl+a" and
  // 0x1A to "ctrl+z".
  std::string name = "ctrl+";
  name.push_back(static_cast<char>('a' + c - 1));
  return {name, ""};
}

namespace {

// kitty's private-use code points for keys without a Unicode character.
bool kittyFunctionalKey(char32_t code, Mods mods, KeyMsg& out) {
  static constexpr const char* kKeypadText = "0123456789./*-+";
  if (code >= 57399 && code <= 57413) {  // KP_0 .. KP_ADD type their character
    // The code's offset indexes the string above, so 57409 is offset 10, the "." key. The range
    // check must match the string's length of 15.
    const char c[2] = {kKeypadText[code - 57399], 0};
    out = makeKey(c, mods, c);
    return true;
  }
  switch (code) {
    case 57414:
      out = makeKey("enter", mods);
      return true;
    case 57415:
      out = makeKey("=", mods, "=");
      return true;
    case 57417:
      out = makeKey("left", mods);
      return true;
    case 57418:
      out = makeKey("right", mods);
      return true;
    case 57419:
      out = makeKey("up", mods);
      return true;
    case 57420:
      out = makeKey("down", mods);
      return true;
    case 57421:
      out = makeKey("pgup", mods);
      return true;
    case 57422:
      out = makeKey("pgdown", mods);
      return true;
    case 57423:
      out = makeKey("home", mods);
      return true;
    case 57424:
      out = makeKey("end", mods);
      return true;
    case 57425:
      out = makeKey("insert", mods);
      return true;
    case 57426:
      out = makeKey("delete", mods);
      return true;
    default:
      return false;  // lock keys, F13+, media keys, modifier keys pressed alone
  }
}

}  // namespace

bool keyFromCodepoint(char32_t code, Mods mods, char32_t shifted, KeyMsg& out) {
  switch (code) {
    case 13:
      out = makeKey("enter", mods);
      return true;
    case 9:
      out = makeKey("tab", mods);
      return true;
    case 27:
      out = makeKey("esc", mods);
      return true;
    case 8:
    case 127:
      out = makeKey("backspace", mods);
      return true;
    // Handled before the shift logic below, so shift with space is named "shift+space" and still
    // types a space.
    case 32:
      out = makeKey("space", mods, " ");
      return true;
    default:
      break;
  }
  if (code < 0x20) {  // a control byte reported as a code point: its legacy name plus the mods
    // Enter, tab, esc and backspace have returned already, so every name here starts with "ctrl+"
    // and cutting five characters is right. Code 1 becomes "a", and makeKey puts ctrl back in its
    // proper place among the other modifiers.
    std::string base = controlKey(static_cast<unsigned char>(code)).name;  // "ctrl+..."
    base.erase(0, 5);
    mods.ctrl = true;
    out = makeKey(base, mods);
    return true;
  }
  if (code >= 0xE000 && code <= 0xF8FF) return kittyFunctionalKey(code, mods, out);
  // Parameters can run up to 9,999,999, so values beyond Unicode do arrive here and must be
  // refused before the UTF-8 encoding.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x7F && code < 0xA0)) return false;

  // Shift is left out on purpose: with another modifier held, the key keeps its unshifted
  // character and an explicit prefix, as in "ctrl+shift+a".
  const bool chord = mods.ctrl || mods.alt || mods.super || mods.hyper || mods.meta;
  std::string ch;
  if (mods.shift && !chord) {
    // Shift alone types the shifted character; name it by that character.
    char32_t typed = 0;
    // A usable shifted form from the terminal wins because it reflects the keyboard layout: code
    // 49 with shifted 33 gives "!". Without one, only a to z can be derived.
    if (shifted >= 0x20 && shifted <= 0x10FFFF && !(shifted >= 0x7F && shifted < 0xA0))
      typed = shifted;
    else if (code >= 'a' && code <= 'z')
      typed = code - 'a' + 'A';
    if (typed != 0) {
      appendUtf8(ch, typed);
      out = KeyMsg{ch, ch};
      return true;
    }
  }
  appendUtf8(ch, code);
  out = makeKey(ch, mods, ch);
  return true;
}

// A missing parameter arrives as -1 and falls to the default. Home and end each answer to two
// numbers.
bool tildeKey(int n, Mods mods, KeyMsg& out) {
  const char* base = nullptr;
  switch (n) {
    case 1:
    case 7:
      base = "home";
      break;
    case 2:
      base = "insert";
      break;
    case 3:
      base = "delete";
      break;
    case 4:
    case 8:
      base = "end";
      break;
    case 5:
      base = "pgup";
      break;
    case 6:
      base = "pgdown";
      break;
    case 11:
      base = "f1";
      break;
    case 12:
      base = "f2";
      break;
    case 13:
      base = "f3";
      break;
    case 14:
      base = "f4";
      break;
    case 15:
      base = "f5";
      break;
    case 17:
      base = "f6";
      break;
    case 18:
      base = "f7";
      break;
    case 19:
      base = "f8";
      break;
    case 20:
      base = "f9";
      break;
    case 21:
      base = "f10";
      break;
    case 23:
      base = "f11";
      break;
    case 24:
      base = "f12";
      break;
    default:
      return false;
  }
  out = makeKey(base, mods);
  return true;
}

bool letterKey(char final, Mods mods, KeyMsg& out) {
  const char* base = nullptr;
  switch (final) {
    case 'A':
      base = "up";
      break;
    case 'B':
      base = "down";
      break;
    case 'C':
      base = "right";
      break;
    case 'D':
      base = "left";
      break;
    case 'F':
      base = "end";
      break;
    case 'H':
      base = "home";
      break;
    case 'P':
      base = "f1";
      break;
    case 'Q':
      base = "f2";
      break;
    case 'R':
      base = "f3";
      break;
    case 'S':
      base = "f4";
      break;
    case 'Z':
      // This letter itself means shift+tab, so shift is added to whatever modifiers were reported.
      // The SS3 decoder refuses Z even though this lookup succeeds.
      base = "tab";
      mods.shift = true;
      break;
    default:
      return false;
  }
  out = makeKey(base, mods);
  return true;
}

}  // namespace tui::input_detail
