// The session model fed arbitrary runtime frames in sequence, as the bridge would hand them
// over. Input: three header bytes (screen width, height, how often each frame is repeated)
// and then one frame per line. Besides not crashing:
// - the transcript never holds more than its 400 entries, and a tool entry still streaming
//   never holds more than its output bound;
// - the cached transcript render equals a render from scratch (the cache never goes stale);
// - the screen is exactly the window's height (unless the window is too small), no line is wider than the window, and it holds
//   no escape sequence but SGR nor any control but "\n".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/protocol.h"
#include "tui/text.h"
#include "ui/model.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "apply_fuzz: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  near: ");
    for (unsigned char c : detail.substr(0, 400)) std::fprintf(stderr, "\\x%02x", c);
    std::fprintf(stderr, "\n");
  }
  std::abort();
}

void checkBounds(const ui::Model& m) {
  if (m.script->entries.size() > 400) fail("the transcript holds more than 400 entries");
  for (const auto& e : m.script->entries) {
    if (e->kind == ui::kindTool && !e->done && e->body.size() > ui::kToolOutputLimit)
      fail("a streaming tool entry holds more than its output bound");
  }
}

// Only SGR escapes ("ESC [ digits ; : m") and no C0/C1 controls but the line breaks.
void checkScreen(const ui::Model& m) {
  const tui::View v = m.view();
  const std::string& s = v.content;
  if (!tui::isValidUtf8(s)) fail("the screen is not valid UTF-8");
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B) {
      std::size_t j = i + 1;
      if (j >= s.size() || s[j] != '[') fail("the screen holds a non-CSI escape", s.substr(i));
      ++j;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == ':')) ++j;
      if (j >= s.size() || s[j] != 'm') fail("the screen holds a CSI other than SGR", s.substr(i));
      i = j + 1;
      continue;
    }
    if ((c < 0x20 && c != '\n') || c == 0x7F) fail("the screen holds a control character", s.substr(i));
    std::size_t next = i;
    const char32_t cp = tui::decodeRune(s, next);
    if (cp >= 0x80 && cp <= 0x9F) fail("the screen holds a C1 control", s.substr(i));
    i = next;
  }
  const auto lines = tui::splitLines(s);
  // The too-small screen is a fixed note the renderer cuts to the window; every other screen
  // fills the window exactly.
  if (!m.tooSmall() && static_cast<int>(lines.size()) != m.height) fail("the screen is not the window's height", s);
  for (const auto line : lines)
    if (tui::width(line) > m.width) fail("a screen line is wider than the window", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const bool clockSet = [] {
    ui::setClock([] { return ui::TimePoint{} + std::chrono::hours(1000); });
    return true;
  }();
  (void)clockSet;

  ui::Model m = ui::NewModel(ui::Options{"/tmp/ws", "", "", std::nullopt});
  m.width = 8 + data[0] % 150;
  m.height = 4 + data[1] % 50;
  const int repeat = 1 + data[2] % 64;
  m.layout();

  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  int applied = 0;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const auto frame = core::DecodeFrame(line);
    if (!frame) continue;
    for (int r = 0; r < repeat; ++r) {
      m.applyFrame(*frame);
      checkBounds(m);
    }
    // Refresh now and then so the render caches see the transcript change between draws.
    if (++applied % 3 == 0) m.refresh();
  }
  m.refresh();
  const int w = m.stream.width() < 16 ? 16 : m.stream.width();
  if (m.script->render(w) != m.script->renderUncached(w)) fail("the cached render went stale");
  checkScreen(m);
  return 0;
}
