#pragma once
// The ACP side's JSON: nlohmann's values read leniently (a field of the wrong type counts as
// absent, since the agent's output is outside input) and turned into the frames' core::Value.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/value.h"

namespace acp {

using Json = nlohmann::json;

// The value under `key` of an object, or a null value.
const Json& field(const Json& j, std::string_view key);
// A string field, or `fallback` when absent or not a string.
std::string text(const Json& j, std::string_view key, std::string_view fallback = {});
// An integer field, or `fallback`.
std::int64_t integer(const Json& j, std::string_view key, std::int64_t fallback = 0);
bool flag(const Json& j, std::string_view key);

// The same data as a frame value; integers stay integers.
core::Value toValue(const Json& j);

// One compact line, invalid UTF-8 replaced, "\n" appended.
std::string dumpLine(const Json& j);

}  // namespace acp
