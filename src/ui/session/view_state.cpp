// The screen state's own helpers.
#include "ui/session/view_state.h"

namespace ui {

std::string ViewState::spinFrame() const {
  const auto& frames = spin.frames();
  return frames.empty() ? std::string() : frames[spin.frameIndex() % frames.size()];
}

}  // namespace ui
