// Checks: the transcript stays within 400 entries and its output bound, and every block and parameter summary
// fits the pane holding only SGR escapes.
//
// The session model fed runtime frames in sequence, as the bridge hands them over, without
// drawing the screen (the view target draws), so it gets through many inputs. Input: three
// header bytes (pane width, screen height, how often each frame is repeated) and then one frame
// per line. Besides not crashing:
// - the transcript never holds more than its 400 entries, and a tool entry still streaming
//   never holds more than its output bound;
// - after each frame the newest entry's block, as streaming redraws it, is no wider than the
//   pane and holds no escape sequence but SGR nor any control but "\n";
// - a frame's parameters summarise to at most the width asked, with the same safety, and
//   format to valid UTF-8. A value's line breaks stay in its summary, so only the width is
//   bounded, not the line count.
#include <cstdint>
#include <string>

#include "core/protocol.h"
#include "fuzz_checks.h"
#include "session_input.h"
#include "tui/text.h"
#include "ui/session/model.h"

namespace {

constexpr const char* kTarget = "apply_fuzz";

void checkBounds(const ui::Model& m) {
  if (m.script->entries.size() > 400) fuzzcheck::fail(kTarget, "the transcript holds more than 400 entries");
  for (const auto& e : m.script->entries) {
    if (e->kind == ui::EntryKind::Tool && !e->done && e->body.size() > ui::kToolOutputLimit)
      fuzzcheck::fail(kTarget, "a streaming tool entry holds more than its output bound");
  }
}

void checkBlock(std::string_view block, int width) {
  fuzzcheck::checkSafe(kTarget, block);
  for (const auto line : tui::splitLines(block))
    if (tui::width(line) > width) fuzzcheck::fail(kTarget, "a line of an entry is wider than the pane", line);
}

void checkParams(const core::Value& params, int width) {
  if (params.isNull()) return;
  if (!tui::isValidUtf8(ui::formatValue(params)))
    fuzzcheck::fail(kTarget, "formatted parameters are not valid UTF-8");
  const std::string summary = ui::summariseParams(params, width);
  fuzzcheck::checkSafe(kTarget, summary);
  if (tui::width(summary) > width)
    fuzzcheck::fail(kTarget, "a parameter summary is wider than asked", summary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzzcheck::kSessionHeader) return 0;
  ui::Model m = fuzzcheck::sessionModel(data);
  const int repeat = fuzzcheck::sessionRepeat(data);
  const int pane = m.screen.width;
  fuzzcheck::forEachFrame(data, size, [&](const core::Frame& frame) {
    for (int r = 0; r < repeat; ++r) {
      m.applyFrame(frame);
      checkBounds(m);
    }
    checkParams(frame.params, pane);
    if (!m.script->entries.empty()) checkBlock(m.script->entries.back()->render(pane), pane);
  });
  return 0;
}
