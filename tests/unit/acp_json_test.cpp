// The lines sent to the agent: the same JSON the library writes, invalid UTF-8 replaced.
#include <gtest/gtest.h>

#include "acp/json.h"
#include "core/utf8.h"

using acp::Json;

// Compares dumpLine with the JSON library's own dump plus a newline, then feeds it broken UTF-8.
// The first test covers valid values, control characters and escapes; the second parses the line
// back.
TEST(AcpJson, LinesAreWhatTheLibraryWrites) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const Json cases[] = {
      Json::object(),
      Json::array(),
      Json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"content", "a \"quoted\" \\ back\tslash\n"}}}},
      Json{{"controls", controls}, {"del", "\x7f"}, {"wide", "é 漢字 🙂"}},
      Json{{"n", -3}, {"u", 18446744073709551615ULL}, {"f", 1.5}, {"b", true}, {"z", nullptr}},
      Json{{"nested", {{"a", Json::array({1, "two", Json::object(), Json::array()})}}}},
      Json{{"k\"ey\n", "v"}},
  };
  for (const Json& j : cases) EXPECT_EQ(acp::dumpLine(j), j.dump() + "\n") << j.dump();
}

TEST(AcpJson, InvalidUtf8IsReplacedAndTheLineStaysJson) {
  // Among these are a sequence cut short, an encoded surrogate, an overlong form and a code point
  // above U+10FFFF.
  const std::string bad[] = {"\xff",           "a\xc3",     "\xe2\x82",
                             "x\xed\xa0\x80y", "\xc0\xafz", "ok\xf4\x90\x80\x80"};
  for (const std::string& s : bad) {
    const std::string line = acp::dumpLine(Json{{"content", s}});
    // With exceptions off, a bad line parses to a discarded value, which the is_object check
    // catches.
    const Json back = Json::parse(line, nullptr, false);
    ASSERT_TRUE(back.is_object()) << line;
    EXPECT_EQ(back["content"].get<std::string>(), core::sanitizeUtf8(s)) << line;
  }
}
