/*
 * Reads fields out of parsed JSON without throwing on a missing or mistyped one, copies whole
 * trees into core::Value, and writes a tree back as a line of text. The typed readers go through
 * field(), which answers with a null value when there is nothing to find, so each needs only a
 * type check before its fallback. For output, dumpLine() sizes the buffer with stringBytes() and
 * appendValue() fills it, sending strings and keys through appendString(). Both toValue() and
 * appendValue() recurse once per nesting level, so the depth of the input sets their stack use.
 */
#include "acp/json.h"

#include <utility>

#include "base/utf8.h"

namespace acp {

const Json& field(const Json& j, std::string_view key) {
  // Static because a reference to it is returned. A found value is a reference into `j` instead,
  // so the result must not outlive `j`.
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
  // Floats end here too, even a whole one such as 3.0.
  return fallback;
}

bool flag(const Json& j, std::string_view key) {
  const Json& v = field(j, key);
  // Only a JSON true counts: 1 and "true" both read as false.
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

namespace {

// JSON's string escapes, written by runs: a file read whole travels in one string, and
// escaping it a byte at a time costs more than everything else the answer does.
void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes from run to pos are scanned but not yet written. For ab"c the quote at 2 flushes "ab",
  // writes the escape and sets run to 3; the append after the loop writes "c".
  std::size_t run = 0;  // where the bytes copied as they are begin
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++pos;
      continue;
    }
    if (c >= 0x80) {
      const base::Utf8Char ch = base::decodeUtf8(s, pos);
      if (ch.valid) {
        pos += ch.size;
        continue;
      }
      // An invalid sequence ends the run: what came before is flushed, the replacement stands in
      // for ch.size bytes, and a new run starts after them. A valid one simply stays in the run.
      out.append(s.data() + run, pos - run);
      out += base::kReplacementUtf8;
      pos += ch.size;
      run = pos;
      continue;
    }
    out.append(s.data() + run, pos - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++pos;
  }
  out.append(s.data() + run, pos - run);
  out.push_back('"');
}

void appendValue(std::string& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::string:
      appendString(out, j.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : j) {
        if (!std::exchange(first, false)) out.push_back(',');
        appendValue(out, e);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : j.items()) {
        if (!std::exchange(first, false)) out.push_back(',');
        appendString(out, k);
        out.push_back(':');
        appendValue(out, e);
      }
      out.push_back('}');
      return;
    }
    default:  // numbers, booleans and null as the library writes them
      out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// An estimate for reserving. A member adds its key plus 4 (two quotes, colon, comma), so
// {"a":"bc"} counts 1 + 4 + 4 = 9 of its 10 bytes. Brackets, numbers and escapes are not counted;
// a low figure only costs a reallocation.
std::size_t stringBytes(const Json& j) {
  if (j.is_string()) return j.get_ref<const std::string&>().size() + 2;
  std::size_t n = 0;
  if (j.is_object())
    for (const auto& [k, e] : j.items()) n += k.size() + 4 + stringBytes(e);
  else if (j.is_array())
    for (const auto& e : j) n += 1 + stringBytes(e);
  return n;
}

}  // namespace

std::string dumpLine(const Json& j) {
  std::string line;
  // Room for the strings as they are, made once: growing a line of a megabyte by doubling
  // touches every page several times.
  line.reserve(stringBytes(j) + 256);
  appendValue(line, j);
  // Line breaks inside strings were escaped, so this is the one raw newline in the line.
  line += '\n';
  return line;
}

}  // namespace acp
