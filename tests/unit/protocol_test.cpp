/*
 * Pins down the text format that decodeFrame reads and encodeFrame writes, one JSON object per
 * line, along with the exact wording of the errors. Most tests walk a table of named cases and
 * compare whole strings, so changing a message, the key order or an escape in the codec breaks a
 * row here. Both functions return a result that holds either a value or an error with text, so the
 * tests check has_value() before they dereference it. The helpers nested and nestedValue build the
 * same deep list as text and as a Value, to probe the limit of 64 levels from both sides.
 */
#include "core/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using core::decodeFrame;
using core::encodeFrame;
using core::Frame;
using core::Value;

// Compared byte for byte with the decoder's message, dash included. A frame with no version, or
// with version 1, decodes, while 2 and -1 are refused with this wording around the number
// received.
const std::string kReinstall2 = "frame protocol v2, this surface speaks v1 — reinstall so both halves match";
// UTF-8 bytes of U+FFFD. As a separate string it can be joined to text starting with a hex digit:
// written inside one literal, "\xBD" followed by "b" would be read as a single longer hex escape.
const std::string kFFFD = "\xEF\xBF\xBD";

// n lists, one inside the other, around a 1.
std::string nested(int n) {
  // nested(2) gives "[[1]]" and nested(0) gives just "1". n must not be negative, since the cast
  // would turn it into a huge length.
  return std::string(static_cast<std::size_t>(n), '[') + "1" + std::string(static_cast<std::size_t>(n), ']');
}

// Runs raw lines through decodeFrame. The rows also fix which error wins when several apply: an
// unknown kind is reported before a bad version, and a document of 20000 nested lists is reported
// as too deep, not as an array that is no frame object.
TEST(DecodeFrame, Lines) {
  struct Case {
    const char* name;
    // Holds a std::string because a line may contain a NUL byte. That row passes its length, 25,
    // explicitly; built from the bare literal, the string would end at the NUL and test a merely
    // truncated object.
    std::string line;
    // A trailing space marks a prefix: "not a frame: " accepts whatever detail follows, as long as
    // there is some. Without the trailing space the whole message must match.
    std::string wantErr;                      // empty: success
    // Must be set in a row that expects success, because the loop calls it without testing it, and
    // calling an empty std::function throws. Rows that expect an error leave it nullptr.
    std::function<void(const Frame&)> check;  // on success
  };
  // The depth rows count the frame object and the params object as two levels, so nested(62) under
  // params reaches exactly 64 and nested(63) makes 65 and fails. Lists under an unknown key count
  // too, although the key itself is ignored.
  const Case cases[] = {
      {"blanks and a tab around an object", " \t {\"t\":\"token\",\"text\":\"hi\",\"v\":1}\t ", "",
       [](const Frame& f) {
         EXPECT_EQ(f.kind, core::FrameKind::Token);
         EXPECT_EQ(f.text, "hi");
         EXPECT_EQ(f.version, 1);
       }},
      {"second object on the line", "{\"t\":\"token\"} {\"t\":\"token\"}", "not a frame: ", nullptr},
      {"no version is version 0", "{\"t\":\"token\",\"text\":\"hi\"}", "",
       [](const Frame& f) { EXPECT_EQ(f.version, 0); }},
      {"keys match without regard to case", "{\"T\":\"token\",\"TEXT\":\"hi\",\"v\":1}", "",
       [](const Frame& f) {
         EXPECT_EQ(f.kind, core::FrameKind::Token);
         EXPECT_EQ(f.text, "hi");
       }},
      {"kelvin sign folds onto k", "{\"t\":\"list\",\"items\":[{\"id\":\"a\"}],\"tas\xE2\x84\xAA\":\"x\"}",
       "", [](const Frame& f) { EXPECT_EQ(f.task, "x"); }},
      {"version 2", "{\"t\":\"token\",\"v\":2}", kReinstall2, nullptr},
      {"negative version", "{\"t\":\"token\",\"v\":-1}",
       "frame protocol v-1, this surface speaks v1 — reinstall so both halves match", nullptr},
      {"kind is checked before version", "{\"t\":\"bogus\",\"v\":2}", "unknown frame kind \"bogus\"",
       nullptr},
      {"kind quoted with escapes", "{\"t\":\"a\\\"b\\n\"}", "unknown frame kind \"a\\\"b\\n\"", nullptr},
      {"string version", "{\"t\":\"token\",\"v\":\"1\"}",
       "not a frame: \"v\": a string where an integer was expected", nullptr},
      {"fraction for an integer", "{\"t\":\"usage\",\"input_tokens\":1.5}",
       "not a frame: \"input_tokens\": 1.5 is not an integer", nullptr},
      {"integer too large", "{\"t\":\"usage\",\"turn\":9223372036854775808}",
       "not a frame: \"turn\": 9223372036854775808 is out of range for an integer", nullptr},
      {"number for a string", "{\"t\":\"token\",\"text\":5}",
       "not a frame: \"text\": a number where a string was expected", nullptr},
      {"object for a list", "{\"t\":\"plan\",\"steps\":{}}",
       "not a frame: \"steps\": an object where a list of strings was expected", nullptr},
      {"number inside a list of strings", "{\"t\":\"plan\",\"steps\":[\"a\",2]}",
       "not a frame: \"steps\": a number inside a list of strings", nullptr},
      {"array for params", "{\"t\":\"tool_call\",\"params\":[1]}",
       "not a frame: \"params\": an array where an object was expected", nullptr},
      {"array document", "[1,2]", "not a frame: an array is not a frame object", nullptr},
      {"number document", "42", "not a frame: a frame must be an object", nullptr},
      {"malformed", "{\"t\":", "not a frame: ", nullptr},
      {"prose", "Loading model weights...", "not a frame: ", nullptr},
      {"NUL byte", std::string("{\"t\":\"token\",\0\"text\":\"a\"}", 25), "not a frame: ", nullptr},
      {"empty", "", "empty line", nullptr},
      {"blanks", " \t\r\n ", "empty line", nullptr},
      {"null document", "null", "frame has no kind", nullptr},
      {"empty kind", "{\"t\":\"\",\"v\":1}", "frame has no kind", nullptr},
      {"null kind leaves it empty", "{\"t\":null}", "frame has no kind", nullptr},
      {"unknown keys ignored, also nested", "{\"t\":\"token\",\"x\":{\"y\":[1,{\"z\":null}]},\"text\":\"a\"}",
       "", [](const Frame& f) { EXPECT_EQ(f.text, "a"); }},
      {"later key wins, also across case", "{\"t\":\"token\",\"text\":\"a\",\"TEXT\":\"b\"}", "",
       [](const Frame& f) { EXPECT_EQ(f.text, "b"); }},
      {"null leaves a field alone", "{\"t\":\"turn_end\",\"turns\":null,\"cancelled\":null,\"items\":null}",
       "",
       [](const Frame& f) {
         // Zero, false and empty are the values of a fresh Frame, so a null in the line is
         // accepted for a number, a flag or a list and changes nothing.
         EXPECT_EQ(f.turns, 0);
         EXPECT_FALSE(f.cancelled);
         EXPECT_TRUE(f.items.empty());
       }},
      {"invalid UTF-8 becomes U+FFFD", "{\"t\":\"token\",\"text\":\"a\xFF\xE2\x82z\"}", "",
       [](const Frame& f) { EXPECT_EQ(f.text, "a\xEF\xBF\xBD\xEF\xBF\xBDz"); }},
      {"params numbers become floats",
       "{\"t\":\"tool_call\",\"params\":{\"n\":3,\"a\":[1,{\"b\":2}],\"n\":4}}", "",
       [](const Frame& f) {
         // Value's == tells 4.0 from 4: every number here must have become a double.
         EXPECT_EQ(f.params, (Value{{"n", 4.0}, {"a", Value::Array{1.0, {{"b", 2.0}}}}}));
       }},
      {"an integer float field", "{\"t\":\"turn_end\",\"elapsed\":3,\"ts\":1.5e3}", "",
       [](const Frame& f) {
         EXPECT_EQ(f.elapsed, 3.0);
         // The key "ts" fills the field time, and a float field takes integer and exponent
         // notation alike: 1.5e3 becomes 1500.
         EXPECT_EQ(f.time, 1500.0);
       }},
      {"lists and items",
       "{\"t\":\"list\",\"what\":\"models\",\"items\":[{\"ID\":\"m1\",\"label\":\"One\",\"active\":true,"
       "\"enabled\":true,\"updated\":\"now\",\"junk\":[1]},null,{\"label\":\"Two\"}],"
       "\"files_changed\":[\"a\",null]}",
       "",
       [](const Frame& f) {
         // Guards the indexing below. Inside a lambda a failed ASSERT leaves only the lambda, so
         // the loop over the cases still goes on.
         ASSERT_EQ(f.items.size(), 3u);
         EXPECT_EQ(f.items[0], (core::ListItem{"m1", "One", "", true, true, "now"}));
         // A null in the list is not dropped: it keeps its place as a default item, just as the
         // null in files_changed becomes an empty string.
         EXPECT_EQ(f.items[1], core::ListItem{});
         EXPECT_EQ(f.items[2].label, "Two");
         EXPECT_EQ(f.filesChanged, (std::vector<std::string>{"a", ""}));
       }},
      {"a repeated list replaces the earlier one",
       "{\"t\":\"plan\",\"steps\":[\"a\",\"b\"],\"steps\":[\"c\"]}", "",
       [](const Frame& f) { EXPECT_EQ(f.steps, std::vector<std::string>{"c"}); }},
      {"escapes in a flat frame",
       "{\"t\":\"token\",\"text\":\"\\u00e9\\u20ac\\n\\\"\\\\\\/\\t\",\"code\":-0}", "",
       [](const Frame& f) { EXPECT_EQ(f.text, "é€\n\"\\/\t"); }},
      {"surrogate pair", "{\"t\":\"token\",\"text\":\"\\ud83d\\ude00\"}", "",
       [](const Frame& f) { EXPECT_EQ(f.text, "\xF0\x9F\x98\x80"); }},
      {"escaped key", "{\"\\u0074\":\"token\",\"te\\u0078t\":\"k\"}", "",
       [](const Frame& f) { EXPECT_EQ(f.text, "k"); }},
      {"raw control character in a string", "{\"t\":\"token\",\"text\":\"a\x01\"}", "not a frame: ", nullptr},
      {"lone surrogates become U+FFFD, pairs stay whole",
       "{\"t\":\"token\",\"text\":\"a\\udcffb\\ud800\\u0041\\ud83d\\ud83d\\ude00\\ude00\\ud83d\\ud800\"}", "",
       [](const Frame& f) {
         // Reading the escapes in order: dcff has no high half before it, d800 is followed by a
         // plain A, and the first d83d by another high half, so each gives one U+FFFD. The second
         // d83d pairs with de00 into one four-byte character. The remaining de00, d83d and d800
         // are again alone, hence three replacements at the end.
         EXPECT_EQ(f.text,
                   "a" + kFFFD + "b" + kFFFD + "A" + kFFFD + "\xF0\x9F\x98\x80" + kFFFD + kFFFD + kFFFD);
       }},
      {"an escaped backslash before u is not an escape",
       "{\"t\":\"token\",\"text\":\"\\\\udcff\\\\\\udcff\"}", "",
       [](const Frame& f) { EXPECT_EQ(f.text, "\\udcff\\" + kFFFD); }},
      {"lone surrogate in params and in a key",
       "{\"t\":\"tool_call\",\"params\":{\"k\\udc00\":[\"\\udbff\"]}}", "",
       [](const Frame& f) {
         EXPECT_EQ(f.params, (Value{{"k" + kFFFD, Value::Array{kFFFD}}}));
       }},
      {"nesting up to the limit", "{\"t\":\"tool_call\",\"params\":{\"a\":" + nested(62) + "}}", "",
       [](const Frame& f) {
         // Stops before the next line would dereference a null pointer when the key is absent.
         ASSERT_NE(f.params.find("a"), nullptr);
         EXPECT_TRUE(f.params.find("a")->isArray());
       }},
      {"nesting one past the limit", "{\"t\":\"tool_call\",\"params\":{\"a\":" + nested(63) + "}}",
       "not a frame: nested deeper than 64 levels", nullptr},
      {"twenty thousand levels of params",
       "{\"t\":\"approval_request\",\"id\":\"r\",\"params\":{\"a\":" + nested(20000) + "}}",
       "not a frame: nested deeper than 64 levels", nullptr},
      {"twenty thousand levels under an unknown key", "{\"t\":\"token\",\"x\":" + nested(20000) + "}",
       "not a frame: nested deeper than 64 levels", nullptr},
      {"twenty thousand levels as the document", nested(20000), "not a frame: nested deeper than 64 levels",
       nullptr},
      {"leading zero", "{\"t\":\"usage\",\"turn\":01}", "not a frame: ", nullptr},
      {"boolean for an integer", "{\"t\":\"usage\",\"turn\":true}",
       "not a frame: \"turn\": a boolean where an integer was expected", nullptr},
      {"misspelt literal", "{\"t\":\"usage\",\"running\":tRue}", "not a frame: ", nullptr},
      {"trailing comma", "{\"t\":\"token\",}", "not a frame: ", nullptr},
      {"stateint is no key of any kind", "{\"t\":\"agent\",\"stateint\":7,\"state\":\"started\"}", "",
       [](const Frame& f) { EXPECT_EQ(f.state, "started"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeFrame(c.line);
    // Tested first because back() on an empty string is undefined.
    if (c.wantErr.empty()) {
      // A failed ASSERT here ends the whole test, so later rows are not run.
      ASSERT_TRUE(got.has_value()) << got.error().text;
      c.check(*got);
    } else {
      ASSERT_FALSE(got.has_value());
      if (c.wantErr.back() == ' ') {
        // rfind with position 0 can match only at the start of the text, so it yields 0 or npos.
        EXPECT_EQ(got.error().text.rfind(c.wantErr, 0), 0u) << got.error().text;
        EXPECT_GT(got.error().text.size(), c.wantErr.size());
      } else {
        EXPECT_EQ(got.error().text, c.wantErr);
      }
    }
  }
}

TEST(DecodeFrame, EveryKindIsAccepted) {
  // Adding or removing a kind means updating this count. The check also comes before front() and
  // back(), which need a list that is not empty.
  ASSERT_EQ(core::frameKinds().size(), 22u);
  EXPECT_EQ(core::frameKinds().front(), "ready");
  EXPECT_EQ(core::frameKinds().back(), "goodbye");
  for (const std::string& kind : core::frameKinds()) {
    SCOPED_TRACE(kind);
    // The name is pasted into the JSON without escaping, which works only while kind names contain
    // no quotes or backslashes. Success also shows that a frame needs no field beyond its kind and
    // version.
    auto got = decodeFrame("{\"t\":\"" + kind + "\",\"v\":1}");
    ASSERT_TRUE(got.has_value());
    // Mapping back to the name catches two names that decode to the same enum value, since one of
    // them would come back as the other.
    EXPECT_EQ(core::frameKindName(got->kind), kind);
  }
}

// Compares complete output lines, newline included. The kind and version are merged with params
// into one object whose keys are sorted by byte, so "Z" comes before "approved" and "t" lands
// among the parameters. A parameter named "t" or "v" replaces the value encodeFrame would put
// there.
TEST(EncodeFrame, Bytes) {
  struct Case {
    const char* name;
    std::string kind;
    // Null and an empty object both mean no parameters and give the same shape of line.
    Value params;
    std::string want;
  };
  const Case cases[] = {
      {"reference line",
       "request_list",
       {{"what", "models"}},
       "{\"t\":\"request_list\",\"v\":1,\"what\":\"models\"}\n"},
      {"no params", "cancel", nullptr, "{\"t\":\"cancel\",\"v\":1}\n"},
      {"empty params", "shutdown", Value::Object(), "{\"t\":\"shutdown\",\"v\":1}\n"},
      {"html characters escaped",
       "prompt",
       {{"text", "a<b>&c"}},
       "{\"t\":\"prompt\",\"text\":\"a\\u003cb\\u003e\\u0026c\",\"v\":1}\n"},
      {"line separators escaped",
       "prompt",
       {{"text", "a\u2028b\u2029c"}},
       "{\"t\":\"prompt\",\"text\":\"a\\u2028b\\u2029c\",\"v\":1}\n"},
      {"controls escaped",
       "prompt",
       {{"text", std::string("q\"\\\n\r\t\x01\x7f\0", 9)}},
       "{\"t\":\"prompt\",\"text\":\"q\\\"\\\\\\n\\r\\t\\u0001\x7f\\u0000\",\"v\":1}\n"},
      {"invalid UTF-8 replaced",
       "prompt",
       {{"text", "a\xC3(\xFF"}},
       "{\"t\":\"prompt\",\"text\":\"a\xEF\xBF\xBD(\xEF\xBF\xBD\",\"v\":1}\n"},
      {"non-ASCII kept",
       "prompt",
       {{"text", "héllo — ⚡"}},
       "{\"t\":\"prompt\",\"text\":\"héllo — ⚡\",\"v\":1}\n"},
      {"keys in byte order, nested too",
       "approval_reply",
       {{"id", "r1"}, {"approved", true}, {"Z", {{"b", 1}, {"a", nullptr}}}},
       "{\"Z\":{\"a\":null,\"b\":1},\"approved\":true,\"id\":\"r1\",\"t\":\"approval_reply\",\"v\":1}\n"},
      {"params replace v and t", "prompt", {{"v", 7}, {"t", "other"}}, "{\"t\":\"other\",\"v\":7}\n"},
      {"floats in shortest form",
       "x",
       {{"a", 3.0}, {"b", 0.1}, {"c", 1e-7}, {"d", 1e21}, {"e", -2.5}, {"f", 123456789.0}},
       "{\"a\":3,\"b\":0.1,\"c\":1e-7,\"d\":1e+21,\"e\":-2.5,\"f\":123456789,\"t\":\"x\",\"v\":1}\n"},
      {"arrays and big integers",
       "x",
       {{"a", Value::Array{1, "two", false}}, {"n", std::numeric_limits<std::uint64_t>::max()}},
       "{\"a\":[1,\"two\",false],\"n\":18446744073709551615,\"t\":\"x\",\"v\":1}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = encodeFrame(c.kind, c.params);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

// n lists, one inside the other, around a 1.
Value nestedValue(int n) {
  Value v = 1;
  // Each pass wraps the value so far in a new one-element list, so nestedValue(2) is [[1]].
  for (int i = 0; i < n; ++i) v = Value::Array{std::move(v)};
  return v;
}

TEST(EncodeFrame, NestingUpToTheLimit) {
  // Parameters sit directly in the frame object, so that object is one level and the lists may add
  // 63. Decoding allows only 62 inside "a" because there params is an object of its own.
  auto got = encodeFrame("prompt", {{"x", nestedValue(63)}});
  ASSERT_TRUE(got.has_value()) << got.error().text;
  // "x" sorts after "t" and "v", so the nested lists come last in the line.
  EXPECT_EQ(*got, "{\"t\":\"prompt\",\"v\":1,\"x\":" + nested(63) + "}\n");
}

TEST(EncodeFrame, Failures) {
  struct Case {
    const char* name;
    Value params;
    std::string want;
  };
  // Values JSON cannot express are refused wherever they sit, even in an object inside a list. The
  // last row makes 1 + 64 = 65 levels, one more than the test above.
  const Case cases[] = {
      {"NaN", {{"x", std::nan("")}}, "encode prompt: unsupported value: NaN"},
      {"infinity deep inside",
       {{"x", Value::Array{1, {{"y", -HUGE_VAL}}}}},
       "encode prompt: unsupported value: -Inf"},
      {"params not an object", Value::Array{1}, "encode prompt: parameters must be an object"},
      {"nested one past the limit", {{"x", nestedValue(64)}}, "encode prompt: nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = encodeFrame("prompt", c.params);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, c.want);
  }
}

TEST(EncodeFrame, RoundTripsThroughDecode) {
  // The text mixes characters that the encoder escapes in different ways: angle brackets, an
  // ampersand, a line separator and quotes. Decoding must undo all of them, and must accept the
  // newline that ends the encoded line.
  auto line = encodeFrame("token", {{"text", "<b> & \u2028 \"q\""}, {"ts", 1.25}});
  ASSERT_TRUE(line.has_value());
  auto frame = decodeFrame(*line);
  ASSERT_TRUE(frame.has_value()) << frame.error().text;
  EXPECT_EQ(frame->text, "<b> & \u2028 \"q\"");
  // Exact comparison is fine here because 1.25 has an exact binary form.
  EXPECT_EQ(frame->time, 1.25);
  EXPECT_EQ(frame->version, 1);
}

TEST(Quote, EscapesWhatATerminalWouldAct) {
  EXPECT_EQ(core::quote("a\x1b[2J\xC2\x9B b\x7f"), "\"a\\x1b[2J\\u009b b\\x7f\"");
  EXPECT_EQ(core::quote("ok ⚡"), "\"ok ⚡\"");
}

}  // namespace
