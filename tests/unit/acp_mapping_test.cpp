// The pure half of the frames <-> ACP mapping.
#include <gtest/gtest.h>

#include "acp/mapping.h"
#include "acp/unified_diff.h"

using acp::Json;

// Gives small JSON samples in the agent's form to the mapping functions and compares the results
// with what the rest of the program expects: a chosen option, an outcome, display text, params,
// plan steps or a diff. The functions are called with plain values and need no connection or
// set-up, so the tests can run in any order. Many samples leave fields out on purpose, to pin down
// the fallback.
TEST(AcpMapping, PermissionOptionsAreChosenByKindNotPosition) {
  const Json all = Json::parse(R"([
    {"optionId":"aa","name":"Always","kind":"allow_always"},
    {"optionId":"ra","name":"Never","kind":"reject_always"},
    {"optionId":"ao","name":"Once","kind":"allow_once"},
    {"optionId":"ro","name":"Not now","kind":"reject_once"}])");
  const Json alwaysOnly = Json::parse(R"([
    {"optionId":"aa","name":"Always","kind":"allow_always"},
    {"optionId":"ra","name":"Never","kind":"reject_always"}])");
  const Json allowOnly = Json::parse(R"([{"optionId":"ao","name":"Once","kind":"allow_once"}])");
  struct Case {
    const char* name;
    const Json& options;
    bool approve;
    std::optional<std::string> want;
  } cases[] = {
      {"approve picks once", all, true, "ao"},
      {"deny picks once", all, false, "ro"},
      {"approve falls back to always", alwaysOnly, true, "aa"},
      {"deny falls back to always", alwaysOnly, false, "ra"},
      {"no reject option", allowOnly, false, std::nullopt},
      {"not an array", Json(), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The once form wins even though the always form is listed first. A choice never crosses
    // sides: when only allow_once is offered, a denial gives nullopt rather than an approval.
    EXPECT_EQ(acp::chooseOption(c.options, c.approve), c.want);
  }
}

TEST(AcpMapping, StopReasons) {
  struct Case {
    const char* reason;
    // A reason the mapping does not know counts as failed and gets a notice, so a new one from an
    // agent is not mistaken for a normal end. A cancelled turn is neither a failure nor worth a
    // notice.
    bool cancelled, failed, notice;
  } cases[] = {
      {"end_turn", false, false, false},        {"cancelled", true, false, false},
      {"refusal", false, true, true},           {"max_tokens", false, true, true},
      {"max_turn_requests", false, true, true}, {"something_new", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto out = acp::stopOutcome(c.reason);
    EXPECT_EQ(out.cancelled, c.cancelled);
    EXPECT_EQ(out.failed, c.failed);
    EXPECT_EQ(!out.notice.empty(), c.notice);
  }
}

TEST(AcpMapping, ContentIsTextOrAShortPlaceholder) {
  struct Case {
    const char* json;
    // Real text passes through unchanged, also from an embedded resource. Placeholders end in a
    // newline so that following content starts on its own line, and the base64 data never appears
    // in them.
    const char* want;
  } cases[] = {
      {R"({"type":"text","text":"hi"})", "hi"},
      {R"({"type":"image","mimeType":"image/png","data":"AAAA"})", "[image image/png]\n"},
      {R"({"type":"audio","data":"AAAA"})", "[audio of unknown type]\n"},
      {R"({"type":"resource_link","uri":"file:///a","name":"a"})", "[a](file:///a)\n"},
      {R"({"type":"resource","resource":{"uri":"file:///b","text":"body"}})", "body"},
      {R"({"type":"resource","resource":{"uri":"file:///c","blob":"AAAA"}})", "[resource file:///c]\n"},
      {R"({"type":"hologram"})", "[hologram]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(acp::contentText(Json::parse(c.json)), c.want);
  }
}

TEST(AcpMapping, ModelOptionReadsGroupsAndTheOlderForm) {
  const Json options = Json::parse(R"([
    {"id":"mode","name":"Mode","category":"mode","type":"select","currentValue":"a","options":[]},
    {"id":"m","name":"Model","category":"model","type":"select","currentValue":"y",
     "options":[{"group":"g","name":"G","options":[{"value":"x","name":"X"},{"value":"y","name":"Y"}]}]}])");
  // The option is found by its category: the "mode" entry comes first and is passed over, and the
  // id "m" is only reported back.
  auto opt = acp::selectOption(options, "model");
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->configId, "m");
  // The values sit inside a group, and the group is flattened away. currentName then turns the
  // current value "y" into its display name "Y".
  EXPECT_EQ(opt->values.size(), 2u);
  EXPECT_EQ(opt->currentName(), "Y");
  // The older form has no config options, only a current model id and a list, yet it ends in a
  // state that answers currentName the same way.
  auto older = acp::modelState(
      Json::parse(R"({"currentModelId":"b","availableModels":[{"modelId":"b","name":"Bee"}]})"));
  ASSERT_TRUE(older);
  EXPECT_EQ(older->currentName(), "Bee");
  EXPECT_FALSE(acp::selectOption(Json::array(), "model"));
}

TEST(AcpMapping, AuthMessageNamesTheMethods) {
  const auto msg = acp::authMessage(
      Json::parse(R"([{"id":"a","name":"Browser","description":"opens a page"},{"id":"k"}])"));
  EXPECT_NE(msg.find("· Browser — opens a page"), std::string::npos);
  // A method without a name is listed by its id.
  EXPECT_NE(msg.find("· k"), std::string::npos);
  EXPECT_NE(msg.find("then send your prompt again"), std::string::npos);
}

TEST(AcpMapping, ToolParamsCarryKindLocationsAndInput) {
  const auto p = acp::toolParams(Json::parse(
      R"({"kind":"read","locations":[{"path":"/w/a.c","line":3},{"path":"/w/b.c"}],"rawInput":{"pattern":"x"}})"));
  // A line number is appended to its path, and a location without one stays a bare path. The keys
  // of rawInput are lifted to the top level beside kind and locations.
  EXPECT_EQ(
      p, (core::Value{
             {"kind", "read"}, {"locations", core::Value::Array{"/w/a.c:3", "/w/b.c"}}, {"pattern", "x"}}));
  // Input that is not an object has no keys to lift, so it goes under "input".
  EXPECT_EQ(acp::toolParams(Json::parse(R"({"rawInput":"ls"})")), (core::Value{{"input", "ls"}}));
}

TEST(AcpMapping, PlanStepsAreMarkedByStatus) {
  EXPECT_EQ(
      acp::planSteps(Json::parse(
          R"([{"content":"a","status":"completed"},{"content":"b","status":"in_progress"},{"content":"c","status":"pending"}])")),
      (std::vector<std::string>{"✓ a", "▸ b", "○ c"}));
}

TEST(AcpMapping, UnifiedDiff) {
  EXPECT_EQ(acp::unifiedDiff("a.txt", "same\n", "same\n"), "");
  // An empty old text is shown as a new file: the old side is /dev/null with a count of 0.
  EXPECT_EQ(acp::unifiedDiff("new.txt", "", "one\ntwo\n"),
            "--- /dev/null\n+++ b/new.txt\n@@ -1,0 +1,2 @@\n+one\n+two\n");
  const auto d = acp::unifiedDiff("a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n");
  EXPECT_EQ(d, "--- a/a.txt\n+++ b/a.txt\n@@ -2,8 +2,8 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n 9\n");
}
