#pragma once
// Frames the surface can take: none goes out longer than a bound well under the surface's
// line limit, whatever the agent sent. Reply text and tool output are split into several frames
// (at a character boundary; output at a line break when one is near), a diff is cut with a note
// of what was left out, and names, ids and every other long string or list are clipped.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace acp {

inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
// A name, title, id or path longer than this is clipped in every frame.
inline constexpr std::size_t kMaxNameBytes = 4096;

// `params` with its names, titles, ids and paths clipped; nullopt when none is too long.
std::optional<core::Value> clipNames(const core::Value& params, std::size_t bytes = kMaxNameBytes);

// The frames that carry `params` of `kind`, each at most `maxBytes` encoded (from a few hundred
// bytes on); `params` alone when it fits already.
std::vector<core::Value> fitFrame(std::string_view kind, const core::Value& params,
                                  std::size_t maxBytes = kMaxFrameBytes);

// "1,234,567".
std::string groupedNumber(std::size_t n);

}  // namespace acp
