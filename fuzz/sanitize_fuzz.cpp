// The sanitiser of runtime text on arbitrary bytes: a body keeps no escape sequence but
// plain SGR and no control but "\n" and "\t"; a label keeps neither escapes nor controls.
// Both give valid UTF-8 and are stable (sanitising twice changes nothing).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tui/text.h"
#include "ui/text/sanitize.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view in, std::string_view out) {
  std::fprintf(stderr, "sanitize_fuzz: %s\n  in:  ", what);
  for (unsigned char c : in) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n  out: ");
  for (unsigned char c : out) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// Checks every character of out; `sgrOk` allows ESC [ digits ; : m.
void check(std::string_view in, std::string_view out, bool body) {
  if (!tui::isValidUtf8(out)) fail("invalid UTF-8", in, out);
  std::size_t i = 0;
  while (i < out.size()) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1B) {
      if (!body) fail("label holds an escape", in, out);
      std::size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') fail("body holds a non-CSI escape", in, out);
      ++j;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == ':')) ++j;
      if (j >= out.size() || out[j] != 'm') fail("body holds a CSI other than SGR", in, out);
      i = j + 1;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      if (!body || (c != '\n' && c != '\t')) fail("control character kept", in, out);
      ++i;
      continue;
    }
    std::size_t next = i;
    const char32_t cp = tui::decodeRune(out, next);
    if (cp >= 0x80 && cp <= 0x9F) fail("C1 control kept", in, out);
    i = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string body = ui::sanitizeBody(in);
  check(in, body, true);
  // Plain text is never touched.
  bool plain = true;
  for (unsigned char c : in) plain = plain && ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t');
  if (plain && body != in) fail("body: plain text changed", in, body);
  if (ui::sanitizeBody(body) != body) fail("body: sanitising twice changes it", in, body);
  const std::string label = ui::sanitizeLabel(in);
  check(in, label, false);
  if (ui::sanitizeLabel(label) != label) fail("label: sanitising twice changes it", in, label);
  return 0;
}
