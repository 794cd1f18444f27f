// Checks: the drawn screen is exactly H lines of at most W cells holding only SGR escapes, and the cached
// transcript render equals a fresh one.
//
// The session model fed runtime frames in sequence and then drawn, the slow half of what the
// apply target does without drawing. Input: three header bytes (screen width, height, how often
// each frame is repeated) and then one frame per line; the seeds are shared with the apply
// target. Besides not crashing:
// - the cached transcript render equals a render from scratch (the cache never goes stale);
// - the screen is exactly the window's height (unless the window is too small), no line is
//   wider than the window, and it holds no escape sequence but SGR nor any control but "\n".
#include <cstdint>
#include <string>

#include "core/protocol.h"
#include "fuzz_checks.h"
#include "session_input.h"
#include "tui/text.h"
#include "ui/session/model.h"

namespace {

constexpr const char* kTarget = "view_fuzz";

void checkScreen(const ui::Model& m) {
  const tui::View v = m.view();
  const std::string& s = v.content;
  fuzzcheck::checkSafe(kTarget, s);
  const auto lines = tui::splitLines(s);
  // The too-small screen is a fixed note the renderer cuts to the window; every other screen
  // fills the window exactly.
  if (!m.tooSmall() && static_cast<int>(lines.size()) != m.screen.height)
    fuzzcheck::fail(kTarget, "the screen is not the window's height", s);
  for (const auto line : lines)
    if (tui::width(line) > m.screen.width)
      fuzzcheck::fail(kTarget, "a screen line is wider than the window", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzzcheck::kSessionHeader) return 0;
  ui::Model m = fuzzcheck::sessionModel(data);
  const int repeat = fuzzcheck::sessionRepeat(data);
  int applied = 0;
  fuzzcheck::forEachFrame(data, size, [&](const core::Frame& frame) {
    for (int r = 0; r < repeat; ++r) m.applyFrame(frame);
    // Refresh now and then so the render caches see the transcript change between draws.
    if (++applied % 3 == 0) m.refresh();
  });
  m.refresh();
  const int w = m.screen.stream.width() < 16 ? 16 : m.screen.stream.width();
  if (m.script->render(w) != m.script->renderUncached(w))
    fuzzcheck::fail(kTarget, "the cached render went stale");
  checkScreen(m);
  return 0;
}
