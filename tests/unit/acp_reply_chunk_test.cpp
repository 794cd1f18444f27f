// The quick reading of reply chunks takes only lines the general reading reads the same way.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "acp/json.h"
#include "acp/reply_chunk.h"
#include "acp/text.h"
#include "core/utf8.h"

namespace {

using acp::Json;

// What the general reading makes of a line: the session and the reply text of an
// agent_message_chunk notification with text content, or nullopt.
std::optional<acp::ReplyChunk> generalReading(const std::string& line) {
  const Json msg = Json::parse(core::sanitizeUtf8(line), nullptr, false);
  if (!msg.is_object() || msg.contains("id")) return std::nullopt;
  if (acp::text(msg, "method") != "session/update") return std::nullopt;
  const Json& params = acp::field(msg, "params");
  const Json& u = acp::field(params, "update");
  if (acp::text(u, "sessionUpdate") != "agent_message_chunk") return std::nullopt;
  const Json& content = acp::field(u, "content");
  if (acp::text(content, "type") != "text") return std::nullopt;
  return acp::ReplyChunk{acp::text(params, "sessionId"), acp::text(content, "text")};
}

std::string chunk(const std::string& text) {
  return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
         R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":)" +
         text + "}}}}";
}

TEST(ReplyChunk, TakesOnlyReplyChunksAndAgreesWithTheGeneralReading) {
  struct Case {
    std::string line;
    std::optional<std::string> text;  // nullopt: left to the general reading
  };
  // Arrays `levels` deep under the top object's key "deep".
  auto nested = [](int levels) {
    std::string d = "[]";
    for (int i = 1; i < levels; ++i) d = "[" + d + "]";
    return chunk(R"("x")").insert(1, R"("deep":)" + d + ",");
  };
  const Case cases[] = {
      {chunk(R"("hello ")"), "hello "},
      {chunk(R"("caf\u00e9 \"q\" \\ \n\ud83d\ude00")"), "caf\xC3\xA9 \"q\" \\ \n\xF0\x9F\x98\x80"},
      {chunk(R"("r\u00e9sum\u00e9 \u2192")"), "r\xC3\xA9sum\xC3\xA9 \xE2\x86\x92"},
      {chunk(R"("")"), ""},
      // keys in another order, and keys this reading has no use for at every level
      {R"({"params":{"update":{"content":{"text":"x","annotations":{"a":[1,2,{"b":null}]},"type":"text"},)"
       R"("_meta":[true,false,1.5e3],"sessionUpdate":"agent_message_chunk"},"sessionId":"s1"},)"
       R"("method":"session/update","jsonrpc":"2.0"})",
       "x"},
      {"  " + chunk(R"("padded")") + " \t", "padded"},
      // not a reply chunk, or not one this reading may take
      {R"({"jsonrpc":"2.0","id":3,"method":"session/update","params":{}})", std::nullopt},
      {R"({"id":null,"method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":)"
       R"("agent_message_chunk","content":{"type":"text","text":"x"}}}})",
       std::nullopt},
      {R"({"method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_thought_chunk",)"
       R"("content":{"type":"text","text":"x"}}}})",
       std::nullopt},
      {R"({"method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk",)"
       R"("content":{"type":"image","data":"x"}}}})",
       std::nullopt},
      {R"({"method":"session/prompt","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk",)"
       R"("content":{"type":"text","text":"x"}}}})",
       std::nullopt},
      {R"({"method":"session/update","params":{"sessionId":7,"update":{"sessionUpdate":"agent_message_chunk",)"
       R"("content":{"type":"text","text":"x"}}}})",
       std::nullopt},
      {chunk("5"), std::nullopt},
      {chunk(R"({"t":1})"), std::nullopt},
      // a key that matters given twice: the general reading keeps the last one
      {R"({"method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk",)"
       R"("content":{"type":"text","text":"first","text":"second"}}}})",
       std::nullopt},
      {R"({"method":"session/update","method":"session/update","params":{"sessionId":"s1","update":)"
       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"x"}}}})",
       std::nullopt},
      // broken JSON or UTF-8, and nesting too deep to read
      {chunk(R"("x")") + "}", std::nullopt},
      {chunk(R"("x",)"), std::nullopt},
      {chunk("\"bad \xC3(\""), std::nullopt},
      {chunk(R"("lone \ud800")"), std::nullopt},
      {nested(static_cast<int>(acp::kMaxJsonNesting) - 1), "x"},
      {nested(static_cast<int>(acp::kMaxJsonNesting)), std::nullopt},
      {chunk(R"("x")") + std::string(1, '\0') + "[[", std::nullopt},
      {"[" + chunk(R"("x")") + "]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto quick = acp::readReplyChunk(c.line);
    ASSERT_EQ(quick.has_value(), c.text.has_value()) << c.line;
    if (!quick) continue;
    EXPECT_EQ(quick->text, *c.text) << c.line;
    EXPECT_EQ(quick->sessionId, "s1") << c.line;
    const auto general = generalReading(c.line);
    ASSERT_TRUE(general.has_value()) << c.line;
    EXPECT_EQ(general->text, quick->text) << c.line;
    EXPECT_EQ(general->sessionId, quick->sessionId) << c.line;
  }
}

}  // namespace
