/*
 * Maps a burst of one scroll key to a single line up or down.
 */
#include "ui/input/wheel_keys.h"

namespace ui {

std::optional<int> wheelBurstScroll(std::string_view key, int burst) {
  if (burst < kWheelBurst) return std::nullopt;
  if (key == "up" || key == "ctrl+y") return -1;
  if (key == "down" || key == "ctrl+e") return 1;
  return std::nullopt;
}

}  // namespace ui
