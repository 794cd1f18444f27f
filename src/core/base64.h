#pragma once
// Standard base64 (RFC 4648, with padding).
#include <optional>
#include <string>
#include <string_view>

namespace core {

std::string base64Encode(std::string_view bytes);
// nullopt for text that is not padded base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace core
