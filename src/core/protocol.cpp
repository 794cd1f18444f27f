/*
 * Turns a kind and its parameters into one line of JSON, maps frame kinds to and from their wire
 * names, and quotes text for messages. encodeFrame gathers the top-level entries, sorts them and
 * passes each to writeValue, which visits the Value with a ValueWriter that calls writeValue again
 * for nested lists and objects. Output is appended to one string handed down by reference; a
 * failure comes back as false with its reason in `why`, and encodeFrame then drops the partial
 * text. JSON strings and quote share the scanner appendQuoted and differ only in the callback for
 * what the common escapes leave over.
 */
#include "core/protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include "base/utf8.h"
#include "core/utf8.h"

namespace core {

namespace {

const char* kFrameKinds[] = {
    "ready",          "token",       "turn_start", "turn_end",         "plan",    "tool_call",
    "tool_output",    "tool_result", "diff",       "file_changed",     "test",    "usage",
    "status",         "notice",      "error",      "approval_request", "clarify", "list",
    "command_result", "agent",       "shell_exit", "goodbye"};
// Compares only the counts: two names in swapped places would still compile, and each kind would
// then travel under the other's name.
static_assert(std::size(kFrameKinds) == static_cast<std::size_t>(FrameKind::Goodbye) + 1,
              "one wire name for every FrameKind, in its order");

// The escapes JSON and Go-style quoting share; U+2028 and U+2029 end lines in some JavaScript
// readers.
std::string_view commonEscape(char32_t cp) {
  switch (cp) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case 0x2028:
      return "\\u2028";
    case 0x2029:
      return "\\u2029";
    default:
      // Empty means "no common escape"; appendQuoted then asks its callback.
      return {};
  }
}

void appendHex(std::string& out, std::string_view prefix, char32_t cp) {
  static const char kHex[] = "0123456789abcdef";
  out += prefix;
  out.push_back(kHex[(cp >> 4) & 0xF]);
  out.push_back(kHex[cp & 0xF]);
}

// Printable ASCII that no quoting here escapes: such runs are copied whole.
constexpr bool plainByte(char c) {
  // Bytes from 0x80 up fail whether char is signed (negative) or not (above 0x7F), so multi-byte
  // sequences reach the decoder. '<', '>' and '&' stop a run for writeString's sake, though quote
  // leaves them as they are.
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Appends `s` in double quotes: invalid bytes become U+FFFD, the common escapes apply, and
// `other` writes whatever else it escapes (returning true) or leaves the code point as it is.
template <class Other>
void appendQuoted(std::string& out, std::string_view s, Other other) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t run = pos;
    while (pos < s.size() && plainByte(s[pos])) ++pos;
    out.append(s.substr(run, pos - run));
    // The text may end with a plain run, which leaves nothing to decode.
    if (pos == s.size()) break;
    const base::Utf8Char ch = base::decodeUtf8(s, pos);
    if (!ch.valid) {
      out += base::kReplacementUtf8;
    } else if (const std::string_view esc = commonEscape(ch.cp); !esc.empty()) {
      out += esc;
    } else if (!other(out, ch.cp)) {
      out += s.substr(pos, ch.size);
    }
    // Invalid input advances by ch.size too, so the loop relies on that being nonzero.
    pos += ch.size;
  }
  out.push_back('"');
}

// JSON, safe to embed in HTML too.
void writeString(std::string& out, std::string_view s) {
  appendQuoted(out, s, [](std::string& o, char32_t cp) {
    switch (cp) {
      case '<':
        o += "\\u003c";
        return true;
      case '>':
        o += "\\u003e";
        return true;
      case '&':
        o += "\\u0026";
        return true;
      default:
        break;
    }
    if (cp >= 0x20) return false;
    appendHex(o, "\\u00", cp);
    return true;
  });
}

// Shortest round-trip form; exponent form only for very small or very large magnitudes.
bool writeFloat(std::string& out, double v, std::string& why) {
  if (!std::isfinite(v)) {
    why = std::isnan(v) ? "unsupported value: NaN"
                        : (v > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf");
    return false;
  }
  char buf[64];
  const double a = std::fabs(v);
  // Zero is excluded because it is below 1e-6 yet should print as plain "0".
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // The buffer cannot overflow, so res.ec is not checked: fixed form is used only below 1e21 (21
  // integer digits) and from 1e-6 up, where a shortest form has at most 17 significant digits.
  auto res =
      std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {  // "1e-07" reads better as "1e-7"
    if (auto e = s.find("e-0"); e != std::string::npos) s.erase(e + 2, 1);
  }
  out += s;
  return true;
}

// `depth` counts the objects and lists around v, the frame itself included.
bool writeValue(std::string& out, const Value& v, std::string& why, std::size_t depth);

// Writes each alternative of a Value.
struct ValueWriter {
  std::string& out;
  std::string& why;
  std::size_t depth;

  bool operator()(std::monostate) const {
    out += "null";
    return true;
  }
  bool operator()(bool b) const {
    out += b ? "true" : "false";
    return true;
  }
  bool operator()(std::int64_t n) const {
    out += std::to_string(n);
    return true;
  }
  bool operator()(std::uint64_t n) const {
    out += std::to_string(n);
    return true;
  }
  bool operator()(double d) const { return writeFloat(out, d, why); }
  bool operator()(const std::string& s) const {
    writeString(out, s);
    return true;
  }
  bool operator()(const Value::Array& a) const {
    out.push_back('[');
    bool first = true;
    for (const Value& e : a) {
      if (!first) out.push_back(',');
      first = false;
      // Stops at the first failure, leaving an unclosed '[' in `out`; callers must discard the
      // text.
      if (!writeValue(out, e, why, depth + 1)) return false;
    }
    out.push_back(']');
    return true;
  }
  bool operator()(const Value::Object& o) const {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : o) {  // std::map: ascending byte order
      if (!first) out.push_back(',');
      first = false;
      writeString(out, k);
      out.push_back(':');
      if (!writeValue(out, e, why, depth + 1)) return false;
    }
    out.push_back('}');
    return true;
  }
};

bool writeValue(std::string& out, const Value& v, std::string& why, std::size_t depth) {
  // Checked before descending, which bounds the recursion. Only containers count: a list at depth
  // 63 is written, one at depth 64 is refused, and a number at depth 64 still passes.
  if ((v.isArray() || v.isObject()) && depth >= kMaxNesting) {
    why = "nested deeper than " + std::to_string(kMaxNesting) + " levels";
    return false;
  }
  return v.visit(ValueWriter{out, why, depth});
}

}  // namespace

const std::vector<std::string>& frameKinds() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> kInds(std::begin(kFrameKinds), std::end(kFrameKinds));
  return kInds;
}

bool isFrameKind(std::string_view kind) { return frameKindOf(kind).has_value(); }

std::optional<FrameKind> frameKindOf(std::string_view kind) {
  // The match is exact, case included, and the index found is the enumerator's value.
  for (std::size_t i = 0; i < std::size(kFrameKinds); ++i)
    if (kind == kFrameKinds[i]) return static_cast<FrameKind>(i);
  return std::nullopt;
}

std::string_view frameKindName(FrameKind kind) { return kFrameKinds[static_cast<std::size_t>(kind)]; }

std::string quote(std::string_view raw) {
  std::string out;
  appendQuoted(out, raw, [](std::string& o, char32_t cp) {
    // Tested before the range below, which would otherwise turn '\a' into \x07.
    if (cp == '\a' || cp == '\v') {
      o += cp == '\a' ? "\\a" : "\\v";
    } else if (cp < 0x20 || cp == 0x7F) {
      appendHex(o, "\\x", cp);
    } else if (cp >= 0x80 && cp < 0xA0) {  // C1 controls would act on a terminal
      appendHex(o, "\\u00", cp);
    } else {
      return false;
    }
    return true;
  });
  return out;
}

Result<std::string> encodeFrame(std::string_view kind, const Value& params) {
  std::string why;
  if (!params.isNull() && !params.isObject()) {
    return fail("encode " + std::string(kind) + ": parameters must be an object");
  }
  // These two must outlive `entries`, which holds pointers to values and views of keys rather than
  // copies.
  const Value version = kProtocolVersion;
  const Value kindValue = kind;
  std::vector<std::pair<std::string_view, const Value*>> entries;
  entries.reserve(params.size() + 2);
  bool hasV = false, hasT = false;
  if (params.isObject()) {
    for (const auto& [k, v] : params.asObject()) {
      // A caller's own "v" or "t" wins: the default is added only when the key is absent, so no
      // key appears twice.
      hasV = hasV || k == "v";
      hasT = hasT || k == "t";
      entries.emplace_back(k, &v);
    }
  }
  if (!hasV) entries.emplace_back("v", &version);
  if (!hasT) entries.emplace_back("t", &kindValue);
  // Puts the defaults in their place among the caller's keys: kind "x" with {"z":true,"a":true}
  // gives a, t, v, z.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string out;
  out.reserve(64 + kind.size());
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : entries) {
    if (!first) out.push_back(',');
    first = false;
    writeString(out, k);
    out.push_back(':');
    // Depth starts at 1 because the frame's own braces are the first level, leaving 63 for the
    // parameters' values.
    if (!writeValue(out, *v, why, 1)) return fail("encode " + std::string(kind) + ": " + why);
  }
  out += "}\n";
  return out;
}

}  // namespace core
