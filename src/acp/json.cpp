/*
 * Reads JSON leniently, so that a missing or mistyped field gives a fallback instead of an
 * exception. The typed getters go through field(), whose shared null value fails their type test.
 * toValue() copies a tree into the frames' type, and dumpLine() writes one out.
 */
#include "acp/json.h"

namespace acp {

const Json& field(const Json& j, std::string_view key) {
  // Static because callers keep the returned reference; a local null would be gone by then.
  static const Json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

std::string text(const Json& j, std::string_view key, std::string_view fallback) {
  const Json& v = field(j, key);
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

std::int64_t integer(const Json& j, std::string_view key, std::int64_t fallback) {
  const Json& v = field(j, key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  return fallback;
}

bool flag(const Json& j, std::string_view key) {
  const Json& v = field(j, key);
  return v.is_boolean() && v.get<bool>();
}

core::Value toValue(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return j.get<std::uint64_t>();
    case Json::value_t::number_float:
      return j.get<double>();
    case Json::value_t::string:
      return j.get_ref<const std::string&>();
    case Json::value_t::array: {
      core::Value::Array a;
      a.reserve(j.size());
      // Each level of nesting costs one call, so the depth of the input must be bounded before it
      // gets here.
      for (const auto& e : j) a.push_back(toValue(e));
      return a;
    }
    case Json::value_t::object: {
      core::Value::Object o;
      for (const auto& [k, e] : j.items()) o.emplace(k, toValue(e));
      return o;
    }
    default:
      return nullptr;
  }
}

std::string dumpLine(const Json& j) {
  // Line breaks inside strings are escaped, so the one appended below is the only raw one and
  // marks the end of the message. The default error handler would throw on invalid UTF-8.
  std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  return line;
}

}  // namespace acp
