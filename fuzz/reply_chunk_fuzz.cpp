// korvane-acp's quick reading of reply chunks against its general reading of agent lines: on
// every line the quick one takes, the general one must find the same session and text. The
// general reading here is the one korvane-acp does: nesting bounded, UTF-8 sanitised, the JSON
// document built whole.
#include <cstdint>
#include <string>
#include <string_view>

#include "acp/json.h"
#include "acp/reply_chunk.h"
#include "acp/text.h"
#include "core/utf8.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto quick = acp::readReplyChunk(line);
  if (!quick) return 0;
  if (acp::jsonNesting(line) > acp::kMaxJsonNesting)
    fuzzcheck::fail("reply_chunk", "took a line nested too deep", line);
  const acp::Json msg = acp::Json::parse(core::sanitizeUtf8(line), nullptr, false);
  if (!msg.is_object()) fuzzcheck::fail("reply_chunk", "took a line that is no JSON object", line);
  if (msg.contains("id")) fuzzcheck::fail("reply_chunk", "took a line with an id", line);
  const acp::Json& params = acp::field(msg, "params");
  const acp::Json& u = acp::field(params, "update");
  const acp::Json& content = acp::field(u, "content");
  if (acp::text(msg, "method") != "session/update" ||
      acp::text(u, "sessionUpdate") != "agent_message_chunk" || acp::text(content, "type") != "text" ||
      !acp::field(content, "text").is_string())
    fuzzcheck::fail("reply_chunk", "took a line that is no reply chunk", line);
  if (!acp::field(params, "sessionId").is_string() || acp::text(params, "sessionId") != quick->sessionId)
    fuzzcheck::fail("reply_chunk", "read another session", line);
  if (acp::text(content, "text") != quick->text) fuzzcheck::fail("reply_chunk", "read another text", line);
  return 0;
}
