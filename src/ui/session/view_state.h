#pragma once
// What the surface keeps about its screen between frames: the window, focus and pointer, the
// stream's viewport, the spinner, and what changed since the last frame.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tui/spinner.h"
#include "tui/viewport.h"

namespace ui {

enum class FocusTarget { Prompt = 0, Stream = 1 };

// A clickable zone of a rail chip: columns [x0, x1) on row y.
struct PillZone {
  std::string id;
  int x0 = 0, x1 = 0, y = 0;
};

struct ViewState {
  // Parts that change while nothing else does. Every message but the clock's marks
  // kRegionAll; the spinner and the tick mark only what they changed.
  static constexpr unsigned kRegionHeader = 1;       // the header bar: the connection chip's spinner
  static constexpr unsigned kRegionStreamTitle = 2;  // the stream's title row: spinner and elapsed seconds
  static constexpr unsigned kRegionFooter = 4;       // the footer bar: a hint that ran out
  static constexpr unsigned kRegionAll = 8;          // anything else: the whole view is composed

  int width = 0;
  int height = 0;
  FocusTarget focus = FocusTarget::Prompt;
  int hoverX = 0;
  int hoverY = 0;
  std::vector<PillZone> pillZones;
  tui::Viewport stream;
  std::uint64_t streamRender = 0;  // the transcript render the viewport holds
  tui::Spinner spin{{}, std::chrono::milliseconds(100)};
  long frame = 0;
  bool dirty = false;                 // the stream has news the viewport does not show yet
  bool repaint = false;               // the next idle tick clears the screen once
  unsigned damage = kRegionAll;       // since the last frame began
  unsigned frameDamage = kRegionAll;  // of the frame being drawn

  // The spinner's current frame, unstyled (glyph and its blank).
  std::string spinFrame() const;
};

}  // namespace ui
