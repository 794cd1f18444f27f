#pragma once
// The input of the session targets: three header bytes (pane width, screen height, how often
// each frame is repeated), then one runtime frame per line. Lines that do not decode are skipped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/protocol.h"
#include "ui/session/model.h"

namespace fuzzcheck {

inline constexpr std::size_t kSessionHeader = 3;

// A session model at the size the header asks for, on a fixed clock.
inline ui::Model sessionModel(const uint8_t* header) {
  static const bool clockSet = [] {
    ui::setClock([] { return ui::TimePoint{} + std::chrono::hours(1000); });
    return true;
  }();
  (void)clockSet;
  ui::Model m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
  m.screen.width = 8 + header[0] % 150;
  m.screen.height = 4 + header[1] % 50;
  m.layout();
  return m;
}

inline int sessionRepeat(const uint8_t* header) { return 1 + header[2] % 64; }

// Calls `each` with every frame that decodes, in order.
template <typename Each>
void forEachFrame(const uint8_t* data, std::size_t size, Each&& each) {
  std::string_view rest(reinterpret_cast<const char*>(data) + kSessionHeader, size - kSessionHeader);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (auto frame = core::decodeFrame(line)) each(*frame);
  }
}

}  // namespace fuzzcheck
