#pragma once
// Internals shared by the input decoder's files (not part of the public interface).
#include <string>
#include <string_view>

#include "tui/input.h"
#include "tui/messages.h"

namespace tui::input_detail {

// Modifier state as terminals encode it: wire value − 1 is a bit set.
struct Mods {
  bool shift = false, alt = false, ctrl = false, super = false, hyper = false, meta = false;
  bool any() const { return shift || alt || ctrl || super || hyper || meta; }
};

// Decodes an xterm / kitty modifier parameter (1 = none); missing or 0 means none.
Mods modsFromParam(int value);

// A key named `base` ("up", "f5", "a") with modifiers. `text` is kept only when no modifier
// other than shift is held: a chord types nothing.
KeyMsg makeKey(std::string_view base, Mods mods, std::string_view text = {});

// The same key with alt added (ESC-prefixed keys).
KeyMsg withAlt(KeyMsg key);

// A C0 control byte or DEL as a key ("enter", "ctrl+a", "backspace", ...).
KeyMsg controlKey(unsigned char c);

// A key reported by code point (kitty CSI u, xterm modifyOtherKeys). `shifted` is the
// shifted form the terminal reported (0 when absent). Returns false for code points that
// name no key we report (modifier keys alone, media keys, unknown private-use codes).
bool keyFromCodepoint(char32_t code, Mods mods, char32_t shifted, KeyMsg& out);

// The key of a CSI sequence ending in '~' with number `n`; false when unknown.
bool tildeKey(int n, Mods mods, KeyMsg& out);

// The key of a CSI or SS3 sequence ending in a letter (A-D, F, H, P-S, Z); false when unknown.
bool letterKey(char final, Mods mods, KeyMsg& out);

// Sequences longer than these are not from a terminal we talk to: they are dropped, and the
// reader skips the rest of them as it arrives.
inline constexpr std::size_t kMaxCsiBytes = 256;
inline constexpr std::size_t kMaxStringBytes = 4096;

// What the reader must keep skipping after an overlong sequence was dropped.
enum class Skip : int { None, Csi, String };

// One decoding step: decodeInput plus what the reader needs to know beyond it.
struct Step {
  Decoded d;
  bool pasteStart = false;  // d is the bracketed-paste start marker
  Skip skip = Skip::None;   // d dropped the head of an overlong sequence
};
Step decodeStep(std::string_view bytes);

// How a partial sequence that timed out resolves (see input_reader.cpp).
// `bytes` is non-empty and decodeStep(bytes) said NeedMore.
Step resolvePartial(std::string_view bytes);

// Paste text as the application gets it: CR LF and lone CR become LF, invalid UTF-8 U+FFFD.
std::string normalizePaste(std::string_view raw);

inline constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace tui::input_detail
