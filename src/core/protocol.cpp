/*
 * Turns frames into JSON lines and maps frame kinds to and from their wire names. encodeFrame
 * merges the caller's parameters with "v" and "t", sorts the keys and hands each value to
 * writeValue, which goes through ValueWriter and back into itself for lists and objects. Text is
 * appended to one shared output string; a failure travels up as false with its reason in a shared
 * `why`, and encodeFrame then drops the partial line. quote serves error messages instead, with
 * escapes that are not all valid JSON.
 */
#include "core/protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include "core/utf8.h"

namespace core {

namespace {

// Indexed by the numeric value of FrameKind: frameKindOf casts a position to the enum and
// frameKindName goes the other way, so both lists must change together.
const char* kFrameKinds[] = {
    "ready",          "token",       "turn_start", "turn_end",         "plan",    "tool_call",
    "tool_output",    "tool_result", "diff",       "file_changed",     "test",    "usage",
    "status",         "notice",      "error",      "approval_request", "clarify", "list",
    "command_result", "agent",       "shell_exit", "goodbye"};
// Only the count is checked here; two swapped names would still compile and mislabel frames.
static_assert(std::size(kFrameKinds) == static_cast<std::size_t>(FrameKind::Goodbye) + 1,
              "one wire name for every FrameKind, in its order");

// ASCII is handled byte by byte, anything else as a whole UTF-8 sequence, so the output is valid
// UTF-8 even when `s` is not.
void writeString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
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
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++pos;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8SeqLen(s, pos, bad);
    if (len == 0) {
      out += kReplacementChar;
      // `bad` is the length of the invalid stretch, which becomes a single replacement character.
      pos += bad;
      continue;
    }
    // U+2028 and U+2029 end lines in some JavaScript readers.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[pos + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[pos + 2]) == 0xA8 || static_cast<unsigned char>(s[pos + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[pos + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(pos, len));
    }
    pos += len;
  }
  out.push_back('"');
}

// Shortest round-trip form; exponent form only for very small or very large magnitudes.
bool writeFloat(std::string& out, double v, std::string& why) {
  // JSON has no spelling for these values, so the whole frame is refused.
  if (!std::isfinite(v)) {
    why = std::isnan(v) ? "unsupported value: NaN"
                        : (v > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf");
    return false;
  }
  // Large enough because fixed form is limited to magnitudes from 1e-6 up to 1e21; 1e300 written
  // that way would need 301 digits.
  char buf[64];
  const double a = std::fabs(v);
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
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
  // The references are shared through the whole recursion. When an operator returns false, `out`
  // is left holding a partial value.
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
  // Only containers count. One with 64 containers around it would be the 65th level and is
  // refused, while a scalar at the same depth is written.
  if ((v.isArray() || v.isObject()) && depth >= kMaxNesting) {
    why = "nested deeper than " + std::to_string(kMaxNesting) + " levels";
    return false;
  }
  return v.visit(ValueWriter{out, why, depth});
}

}  // namespace

const std::vector<std::string>& frameKinds() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const std::vector<std::string> kInds(std::begin(kFrameKinds), std::end(kFrameKinds));
  return kInds;
}

bool isFrameKind(std::string_view kind) { return frameKindOf(kind).has_value(); }

std::optional<FrameKind> frameKindOf(std::string_view kind) {
  // The match is exact and case-sensitive: "token" is found, "Token" is not.
  for (std::size_t i = 0; i < std::size(kFrameKinds); ++i)
    if (kind == kFrameKinds[i]) return static_cast<FrameKind>(i);
  return std::nullopt;
}

// The index is not checked, so `kind` must be one of the declared enumerators.
std::string_view frameKindName(FrameKind kind) { return kFrameKinds[static_cast<std::size_t>(kind)]; }

std::string quote(std::string_view raw) {
  static const char kHex[] = "0123456789abcdef";
  // Sanitizing first means the multi-byte tests below see only well-formed sequences.
  const std::string s = sanitizeUtf8(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // C1 controls (U+0080..U+009F) would act on a terminal.
      const auto low = static_cast<unsigned char>(s[i + 1]);
      out += "\\u00";
      out.push_back(kHex[low >> 4]);
      out.push_back(kHex[low & 0xF]);
      ++i;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

Result<std::string> encodeFrame(std::string_view kind, const Value& params) {
  std::string why;
  if (!params.isNull() && !params.isObject()) {
    return fail("encode " + std::string(kind) + ": parameters must be an object");
  }
  // `entries` below keeps pointers to these two values and into `params`, so they must live until
  // the line is written.
  const Value version = kProtocolVersion;
  const Value kindValue = kind;
  std::vector<std::pair<std::string_view, const Value*>> entries;
  entries.reserve(params.size() + 2);
  bool hasV = false, hasT = false;
  if (params.isObject()) {
    for (const auto& [k, v] : params.asObject()) {
      hasV = hasV || k == "v";
      hasT = hasT || k == "t";
      entries.emplace_back(k, &v);
    }
  }
  // A key supplied by the caller wins, and skipping ours keeps the object free of duplicate keys.
  if (!hasV) entries.emplace_back("v", &version);
  if (!hasT) entries.emplace_back("t", &kindValue);
  // Puts "v" and "t" in their places: kind "prompt" with {"text":"hi","z":1} gives
  // {"t":"prompt","text":"hi","v":1,"z":1}.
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
    if (!writeValue(out, *v, why, 1)) return fail("encode " + std::string(kind) + ": " + why);
  }
  // Newlines inside strings were escaped, so this is the only raw one and it marks the end of the
  // frame.
  out += "}\n";
  return out;
}

}  // namespace core
