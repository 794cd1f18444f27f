#pragma once
// Terminal safety: text from the runtime is outside input, and a terminal obeys whatever
// escape sequences and control characters reach it (clipboard writes through OSC 52, screen
// clears, title changes, mode switches). Everything the runtime sent passes through one of
// these before it is drawn. Invalid UTF-8 becomes U+FFFD in both.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// For multi-line text (replies, tool output, diffs, notices): keeps SGR colour sequences
// (CSI ... m with plain numeric parameters), "\n" and "\t"; drops every other escape sequence
// (OSC, DCS, SOS, PM, APC, other CSI, two-character escapes, their 8-bit forms) and every
// other C0/C1 control. "\r\n" becomes "\n"; a lone "\r" keeps what a terminal would show: the
// text written after the last "\r" of that line (colour changes before it still apply).
std::string sanitizeBody(std::string_view text);

// sanitizeBody of text that may still grow at its end, with tabs expanded to four blanks (the
// drawn form), and what a reader needs to carry on later from a point inside it instead of
// from the start.
struct BodyScan {
  struct Anchor {
    std::size_t in, out, bytes;  // output [out, out + bytes) is input [in, in + bytes) as sent
  };
  std::string text;
  // Input before settledIn gives text before settledOut whatever is appended to the input
  // later (a sequence or character cut at the end, or a control string still waiting for its
  // terminator, is not settled), unless rewritesLine.
  std::size_t settledIn = 0;
  std::size_t settledOut = 0;
  // The input continues a line begun before it, and a "\r" in it rewrote that line: what was
  // drawn of the line before the input is wrong now.
  bool continuesLine = false;
  bool rewritesLine = false;
  std::vector<Anchor> anchors;  // ordered; only where scanning may start again

  // The input offset where scanning can start again to give text from output offset
  // `outPos` on, or npos when there is none (inside what one input character gave).
  std::size_t inputAt(std::size_t outPos) const;
};
BodyScan scanBody(std::string_view text, bool continuesLine);

// For text that leaves the surface (Ctrl+Y's copy): the body form as the screen shows it, but
// with no escape sequence at all (colours included) and no bidi or invisible zero-width
// controls, so a paste into a shell cannot end its bracketed paste or hide what it runs.
std::string sanitizeCopy(std::string_view text);

// For one-line labels (window title, chips, list rows, header labels): no escape sequences at
// all, no control characters and no bidi controls or invisible zero-width characters; line
// breaks and tabs become blanks.
std::string sanitizeLabel(std::string_view text);
// Runtime text for a one-line place (labels, chips, the title, a prompt's row): sanitizeLabel.
std::string label(std::string_view text);

// For the window title, which the terminal draws itself, outside the cells: a label that also
// has no bidirectional controls (an override reorders everything after it) and no zero-width
// characters (joiners, spaces, marks), none of which the cells would show either.
std::string sanitizeWindowTitle(std::string_view text);

}  // namespace ui
