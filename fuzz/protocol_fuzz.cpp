// DecodeFrame on arbitrary lines. Besides not crashing: every text it returns is valid UTF-8,
// and the fast reader for flat frames agrees with the general reader. The second decode of
// each line gets an extra unknown key holding an array, which the fast reader never takes,
// so the general reader must come to the same frame (or the same verdict).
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
void put(std::string& out, std::string_view key, const std::vector<core::ListItem>& v) {
  out.append(key).append("=[");
  for (const auto& i : v) {
    put(out, "id", i.ID);
    put(out, "label", i.Label);
    put(out, "detail", i.Detail);
    put(out, "active", i.Active);
    put(out, "enabled", i.Enabled);
    put(out, "updated", i.Updated);
    out.append("|");
  }
  out.append("];");
}

// Every field, in a form two frames can be compared by.
std::string describe(const core::Frame& f) {
  std::string out;
#define KV(field) put(out, #field, f.field)
  KV(Version); KV(Kind); KV(Time); KV(Text); KV(Message); KV(Detail); KV(Diff); KV(ID); KV(Name);
  KV(Task); KV(Source); KV(Path); KV(Route); KV(Level); KV(Status); KV(Phase); KV(Mode);
  KV(Session); KV(Cwd); KV(User); KV(Tier); KV(Commands); KV(Capabilities); KV(Objective);
  KV(Steps); KV(Running); KV(Streaming); KV(Duplicate); KV(Timeout); KV(Turn); KV(Elapsed);
  KV(InputTokens); KV(OutputTokens); KV(ToolCalls); KV(FilesChanged); KV(Cancelled); KV(Failed);
  KV(Turns); KV(Code); KV(What); KV(Items); KV(Question); KV(Options); KV(Recoverable);
  KV(Change); KV(Command); KV(Passed); KV(State);
#undef KV
  out.append("params=").append(f.Params.dump(-1, ' ', true));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto frame = core::DecodeFrame(line);
  if (!frame) {
    if (frame.error().text.empty()) fail("an error without a text", line);
    if (!tui::isValidUtf8(frame.error().text)) fail("an error text with invalid UTF-8", line);
  } else {
    const std::string d = describe(*frame);
    if (!tui::isValidUtf8(d)) fail("a frame field with invalid UTF-8", line);
    if (!std::isfinite(frame->Time) || !std::isfinite(frame->Timeout) || !std::isfinite(frame->Elapsed))
      fail("a number that is not finite", line);
  }

  // The same object with an unknown key the fast reader does not take.
  const std::size_t open = line.find_first_not_of(" \t\r\n");
  if (open == std::string_view::npos || line[open] != '{') return 0;
  const std::size_t next = line.find_first_not_of(" \t\r\n", open + 1);
  if (next == std::string_view::npos || line[next] == '}') return 0;
  std::string slow(line.substr(0, open + 1));
  slow.append("\"zz-unknown\":[0],");
  slow.append(line.substr(open + 1));
  const auto other = core::DecodeFrame(slow);
  if (frame.has_value() != other.has_value()) fail("the two readers disagree on success", line);
  if (frame) {
    if (describe(*frame) != describe(*other)) fail("the two readers decode different frames", line);
  } else if (!frame.error().text.starts_with("not a frame") && frame.error().text != other.error().text) {
    fail("the two readers give different errors", line);
  }
  return 0;
}
