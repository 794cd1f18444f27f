#pragma once
// While the mouse is released, terminals turn the wheel into keys: kitty and alacritty send
// arrows (alternate scroll), st sends Ctrl+Y and Ctrl+E. A person never types several of one
// such key within one read of the terminal; a wheel turn does, so such a burst scrolls the
// stream instead of recalling history or copying.
#include <optional>
#include <string_view>

namespace ui {

// Keys of one name in one read that make a wheel turn.
inline constexpr int kWheelBurst = 3;

// Lines to scroll (negative: up) for a key that came `burst` times in one read, when that is a
// wheel turn; nullopt for a key typed by hand.
std::optional<int> wheelBurstScroll(std::string_view key, int burst);

}  // namespace ui
