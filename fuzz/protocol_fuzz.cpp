// Checks: decoded text is valid UTF-8, the fast and the general reader agree, and encoding a decoded frame
// decodes back to the same frame.
//
// DecodeFrame on arbitrary lines. Besides not crashing: every text it returns is valid UTF-8,
// and the fast reader for flat frames agrees with the general reader. The second decode of
// each line gets an extra unknown key holding an array, which the fast reader never takes,
// so the general reader must come to the same frame (or the same verdict). Every frame that
// decodes is written out again with EncodeFrame (each field under its key) and must come back
// as one line that decodes to the same frame (a zero's sign aside: JSON's "-0" is 0).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/protocol.h"
#include "tui/text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "protocol_fuzz: %s\n  line: ", what);
  for (unsigned char c : line) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void put(std::string& out, std::string_view key, std::string_view v) {
  out.append(key).append("=").append(core::quote(v)).append(";");
}
void put(std::string& out, std::string_view key, std::int64_t v) {
  out.append(key).append("=").append(std::to_string(v)).append(";");
}
void put(std::string& out, std::string_view key, bool v) { out.append(key).append(v ? "=1;" : "=0;"); }
void put(std::string& out, std::string_view key, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  out.append(key).append("=").append(buf).append(";");
}
void put(std::string& out, std::string_view key, const std::vector<std::string>& v) {
  out.append(key).append("=[");
  for (const auto& s : v) out.append(core::quote(s)).append(",");
  out.append("];");
}
void put(std::string& out, std::string_view key, core::FrameKind v) {
  out.append(key).append("=").append(core::frameKindName(v)).append(";");
}
// Strings raw and length-prefixed, so the UTF-8 check sees them as decoded; numbers exact.
void putValue(std::string& out, const core::Value& v) {
  switch (v.type()) {
    case core::Value::Type::Null:
      out.append("null");
      return;
    case core::Value::Type::Bool:
      out.append(v.asBool() ? "true" : "false");
      return;
    case core::Value::Type::Number: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%a", v.asNumber());
      out.append(buf);
      return;
    }
    case core::Value::Type::String:
      out.append(std::to_string(v.asString().size())).append(":").append(v.asString());
      return;
    case core::Value::Type::Array:
      out.append("[");
      for (const auto& e : v.asArray()) {
        putValue(out, e);
        out.append(",");
      }
      out.append("]");
      return;
    case core::Value::Type::Object:
      out.append("{");
      for (const auto& [k, e] : v.asObject()) {
        out.append(std::to_string(k.size())).append(":").append(k).append("=");
        putValue(out, e);
        out.append(",");
      }
      out.append("}");
      return;
  }
}
void put(std::string& out, std::string_view key, const std::vector<core::ListItem>& v) {
  out.append(key).append("=[");
  for (const auto& i : v) {
    put(out, "id", i.id);
    put(out, "label", i.label);
    put(out, "detail", i.detail);
    put(out, "active", i.active);
    put(out, "enabled", i.enabled);
    put(out, "updated", i.updated);
    out.append("|");
  }
  out.append("];");
}

// Every field, in a form two frames can be compared by.
std::string describe(const core::Frame& f) {
  std::string out;
#define KV(field) put(out, #field, f.field)
  KV(version);
  KV(kind);
  KV(time);
  KV(text);
  KV(message);
  KV(detail);
  KV(diff);
  KV(id);
  KV(name);
  KV(task);
  KV(source);
  KV(path);
  KV(route);
  KV(level);
  KV(status);
  KV(phase);
  KV(mode);
  KV(session);
  KV(cwd);
  KV(user);
  KV(tier);
  KV(commands);
  KV(capabilities);
  KV(objective);
  KV(steps);
  KV(running);
  KV(streaming);
  KV(duplicate);
  KV(timeout);
  KV(turn);
  KV(elapsed);
  KV(inputTokens);
  KV(outputTokens);
  KV(toolCalls);
  KV(filesChanged);
  KV(cancelled);
  KV(failed);
  KV(turns);
  KV(code);
  KV(what);
  KV(items);
  KV(question);
  KV(options);
  KV(recoverable);
  KV(change);
  KV(command);
  KV(passed);
  KV(state);
#undef KV
  out.append("params=");
  putValue(out, f.params);
  return out;
}

core::Value asValue(const std::vector<std::string>& v) { return core::Value::Array(v.begin(), v.end()); }
template <typename T>
core::Value asValue(const T& v) {
  return v;
}

// The frame as encodeFrame's parameters: every field under its key.
core::Value encodable(const core::Frame& f) {
  core::Value o = core::Value::Object();
  auto items = [](const std::vector<core::ListItem>& v) {
    core::Value::Array a;
    for (const auto& i : v)
      a.push_back({{"id", i.id},
                   {"label", i.label},
                   {"detail", i.detail},
                   {"active", i.active},
                   {"enabled", i.enabled},
                   {"updated", i.updated}});
    return a;
  };
#define KEY(key, field) o[key] = asValue(f.field)
  KEY("v", version);
  o["t"] = core::frameKindName(f.kind);
  KEY("ts", time);
  KEY("text", text);
  KEY("message", message);
  KEY("detail", detail);
  KEY("diff", diff);
  KEY("id", id);
  KEY("name", name);
  KEY("task", task);
  KEY("source", source);
  KEY("path", path);
  KEY("route", route);
  KEY("level", level);
  KEY("status", status);
  KEY("phase", phase);
  KEY("mode", mode);
  KEY("session", session);
  KEY("cwd", cwd);
  KEY("user", user);
  KEY("tier", tier);
  KEY("commands", commands);
  KEY("capabilities", capabilities);
  KEY("objective", objective);
  KEY("steps", steps);
  KEY("params", params);
  KEY("running", running);
  KEY("streaming", streaming);
  KEY("duplicate", duplicate);
  KEY("timeout", timeout);
  KEY("turn", turn);
  KEY("elapsed", elapsed);
  KEY("input_tokens", inputTokens);
  KEY("output_tokens", outputTokens);
  KEY("tool_calls", toolCalls);
  KEY("files_changed", filesChanged);
  KEY("cancelled", cancelled);
  KEY("failed", failed);
  KEY("turns", turns);
  KEY("code", code);
  KEY("what", what);
  KEY("question", question);
  KEY("recoverable", recoverable);
  KEY("change", change);
  KEY("command", command);
  KEY("passed", passed);
  KEY("state", state);
#undef KEY
  o["items"] = items(f.items);
  o["options"] = items(f.options);
  return o;
}

// Fields compared as text, numbers with a zero's sign dropped, parameters as JSON values
// (where -0.0 equals 0).
bool sameFrame(core::Frame a, core::Frame b) {
  for (core::Frame* f : {&a, &b}) {
    f->time += 0.0;
    f->timeout += 0.0;
    f->elapsed += 0.0;
  }
  if (a.params != b.params) return false;
  a.params = b.params = core::Value();
  return describe(a) == describe(b);
}

void checkRoundTrip(const core::Frame& f, std::string_view line) {
  const auto encoded = core::encodeFrame(core::frameKindName(f.kind), encodable(f));
  if (!encoded) fail("a decoded frame does not encode", line);
  const std::string& out = *encoded;
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
    fail("an encoded frame is not exactly one line", line);
  const auto again = core::decodeFrame(out);
  if (!again) fail("an encoded frame does not decode", line);
  if (!sameFrame(f, *again)) fail("encoding and decoding again changes the frame", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto frame = core::decodeFrame(line);
  if (!frame) {
    if (frame.error().text.empty()) fail("an error without a text", line);
    if (!tui::isValidUtf8(frame.error().text)) fail("an error text with invalid UTF-8", line);
  } else {
    const std::string d = describe(*frame);
    if (!tui::isValidUtf8(d)) fail("a frame field with invalid UTF-8", line);
    if (!std::isfinite(frame->time) || !std::isfinite(frame->timeout) || !std::isfinite(frame->elapsed))
      fail("a number that is not finite", line);
    checkRoundTrip(*frame, line);
  }

  // The same object with an unknown key the fast reader does not take.
  const std::size_t open = line.find_first_not_of(" \t\r\n");
  if (open == std::string_view::npos || line[open] != '{') return 0;
  const std::size_t next = line.find_first_not_of(" \t\r\n", open + 1);
  if (next == std::string_view::npos || line[next] == '}') return 0;
  std::string slow(line.substr(0, open + 1));
  slow.append("\"zz-unknown\":[0],");
  slow.append(line.substr(open + 1));
  const auto other = core::decodeFrame(slow);
  if (frame.has_value() != other.has_value()) fail("the two readers disagree on success", line);
  if (frame) {
    if (describe(*frame) != describe(*other)) fail("the two readers decode different frames", line);
  } else if (!frame.error().text.starts_with("not a frame") && frame.error().text != other.error().text) {
    fail("the two readers give different errors", line);
  }
  return 0;
}
