// What korvane-acp keeps bounded against an agent that sends too much: frame sizes, counts,
// the table of tool calls, the queue of one peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "acp/frame_fit.h"
#include "acp/mapping.h"
#include "acp/out_queue.h"
#include "acp/tool_table.h"
#include "core/protocol.h"
#include "core/utf8.h"

namespace {

// Feeds oversized frames, names, counts, tool calls and queued bytes to the acp helpers and checks
// what comes out against their limits. The frame tests build a core::Value, run it through
// fitFrame or clipNames, and look at the result by encoding it or reading its fields back. The
// table and queue tests fill an object beyond what it can hold, then check what was dropped or is
// still waiting. The helpers keep no state between tests. encoded() takes the value out of
// encodeFrame's result unchecked, so it is for frames that are expected to encode.
std::string encoded(std::string_view kind, const core::Value& v) { return *core::encodeFrame(kind, v); }

// A missing key and a value that is not a string both read as empty, so the frame loop can ask for
// "text" on kinds that have none, such as a plan.
std::string field(const core::Value& v, std::string_view key) {
  const core::Value* f = v.find(key);
  return f && f->isString() ? f->asString() : std::string();
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(AcpBounds, EveryFrameFitsAndTextSurvivesTheSplit) {
  constexpr std::size_t kMax = 4096;
  // 2000 lines of 15 bytes make 30,000 bytes, more than seven times kMax, so the tool output
  // cannot fit in one frame.
  const std::string lines = repeat("line of output\n", 2000);
  const std::string diff =
      "--- a/f\n+++ b/f\n@@ -1,2000 +1,2000 @@\n" + repeat("-old line\n+new line\n", 1000);
  struct Case {
    const char* name;
    const char* kind;
    core::Value params;
    std::size_t frames;       // 0: more than one
    std::string joinedText;   // the pieces' text joined ("" when not checked)
    const char* separator;    // what joins pieces
    const char* mustContain;  // in the last frame's encoding
  } cases[] = {
      {"small token untouched", "token", core::Value{{"text", "hi"}}, 1, "hi", "", "\"hi\""},
      {"long token of two-byte characters", "token", core::Value{{"text", repeat("é", 30000)}}, 0,
       repeat("é", 30000), "", ""},
      {"escapes count", "token", core::Value{{"text", repeat("<\x01", 20000)}}, 0, repeat("<\x01", 20000), "",
       ""},
      {"tool output split at lines", "tool_output",
       core::Value{{"id", "t1"}, {"text", lines.substr(0, lines.size() - 1)}}, 0,
       lines.substr(0, lines.size() - 1), "\n", "\"t1\""},
      {"diff cut with a note", "diff", core::Value{{"path", "f"}, {"diff", diff}}, 1, "", "",
       "more lines not shown"},
      {"long name clipped", "tool_call",
       core::Value{{"id", "t1"}, {"name", std::string(100000, 'n')}, {"running", true}}, 1, "", "", "\"t1\""},
      {"huge params clipped", "approval_request",
       core::Value{{"id", "perm-1"},
                   {"name", "Write"},
                   {"params", core::Value{{"content", std::string(50000, 'c')}, {"path", "a.txt"}}}},
       1, "", "", "a.txt"},
      {"many plan steps", "plan",
       core::Value{{"objective", ""}, {"steps", core::Value::Array(5000, core::Value("○ step"))}}, 1, "", "",
       "step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = acp::fitFrame(c.kind, c.params, kMax);
    // Text and tool output may become several frames; the other kinds are cut down and stay a
    // single one. The exact number of pieces is left open, so the splitting can change without
    // touching the table.
    if (c.frames != 0)
      EXPECT_EQ(frames.size(), c.frames);
    else
      EXPECT_GT(frames.size(), 1u);
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::string line = encoded(c.kind, frames[i]);
      // The limit holds for the encoded line, with its envelope and escapes, not for the raw text.
      // That is why one case consists of characters that grow when escaped: pieces measured by raw
      // length would come out too long.
      EXPECT_LE(line.size(), kMax);
      ASSERT_TRUE(core::decodeFrame(line));
      const std::string t = field(frames[i], "text");
      // sanitizeUtf8 replaces broken sequences, so a piece it leaves unchanged was cut between
      // characters. The two-byte "é" would show a cut at an odd byte.
      EXPECT_EQ(core::sanitizeUtf8(t), t) << "a piece splits a character";
      // The separator goes between pieces only. A split at a line end drops that newline, so tool
      // output is joined with "\n", while token pieces are joined directly.
      joined += (i ? c.separator : "") + t;
    }
    if (!c.joinedText.empty()) {
      EXPECT_EQ(joined, c.joinedText);
    }
    // In a split this looks at the last piece, so the "t1" case proves that the id is repeated
    // there and not only sent with the first piece.
    EXPECT_NE(encoded(c.kind, frames.back()).find(c.mustContain), std::string::npos);
  }
}

TEST(AcpBounds, NamesAreClippedInEveryFrame) {
  const std::string longName(10000, 'n');
  struct Case {
    const char* name;
    core::Value params;
    bool changed;
  } cases[] = {
      {"short names stay", core::Value{{"id", "t1"}, {"name", "Edit"}}, false},
      {"a long name", core::Value{{"id", "t1"}, {"name", longName}}, true},
      {"a long id and path", core::Value{{"id", longName}, {"path", longName}}, true},
      {"text is not a name", core::Value{{"text", longName}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = acp::clipNames(c.params);
    // clipNames returns a value only when it had to shorten something; nullopt means the caller's
    // params can be used as they are.
    ASSERT_EQ(out.has_value(), c.changed);
    if (!out) continue;
    for (const auto& [k, v] : out->asObject()) {
      // The ellipsis takes three bytes in UTF-8 and comes on top of kMaxNameBytes.
      EXPECT_LE(v.asString().size(), acp::kMaxNameBytes + 3);  // and the "…"
      // A clipped value must keep the beginning of the name. The "t1" alternative is for the short
      // id that sits beside the long name and stays whole.
      EXPECT_TRUE(longName.starts_with(v.asString().substr(0, 16)) || v.asString() == "t1");
    }
  }
}

TEST(AcpBounds, ACutDiffSaysHowMuchWasLeftOut) {
  const std::string diff = repeat("+a line that was added\n", 5000);
  const auto frames = acp::fitFrame("diff", core::Value{{"path", "f"}, {"diff", diff}}, 8192);
  ASSERT_EQ(frames.size(), 1u);
  const std::string cut = field(frames[0], "diff");
  // The note ends in a newline of its own, hence the minus one. With 301 newlines in the cut text,
  // 300 diff lines were kept and the note has to say 4,700.
  const std::size_t kept = static_cast<std::size_t>(std::count(cut.begin(), cut.end(), '\n')) - 1;
  // The last ellipsis starts the note; everything before it must be an unaltered beginning of the
  // diff.
  EXPECT_TRUE(diff.starts_with(cut.substr(0, cut.rfind("…"))));
  EXPECT_NE(cut.find("… " + acp::groupedNumber(5000 - kept) + " more lines not shown\n"), std::string::npos);
}

TEST(AcpBounds, GroupedNumbers) {
  struct Case {
    std::size_t n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(acp::groupedNumber(c.n), c.text);
}

TEST(AcpBounds, TokenCountsAreClampedToWhatCanBeShown) {
  struct Case {
    const char* json;
    // Negative numbers and values that are not numbers show as 0, fractions lose their decimals
    // (12.7 gives 12), and large values stop at kMaxShownCount. 18446744073709551615 does not fit
    // in an int64 and 1e300 fits in no integer type, so the clamp has to come before the
    // conversion.
    std::int64_t shown;
  } cases[] = {
      {"42", 42},
      {"0", 0},
      {"-1", 0},
      {"-9223372036854775808", 0},
      {"9223372036854775807", acp::kMaxShownCount},
      {"18446744073709551615", acp::kMaxShownCount},
      {"9007199254740992", acp::kMaxShownCount},
      {"9007199254740993", acp::kMaxShownCount},
      {"12.7", 12},
      {"-3.5", 0},
      {"1e300", acp::kMaxShownCount},
      {"\"12\"", 0},
      {"null", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(acp::shownCount(acp::Json::parse(c.json)), c.shown);
  }
}

TEST(AcpBounds, ToolTableEvictsTheOldestClosedThenTheOldestOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> closeFirst;  // of a, b, c
    std::string evicted;
  } cases[] = {
      {"all open: the oldest open", {}, "a"},
      {"one closed: it goes, even when newer", {"c"}, "c"},
      {"two closed: the one closed first", {"c", "b"}, "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    acp::ToolTable t(3);
    // The title repeats the id, so the check on gone->second shows that the evicted call was
    // handed back with its own id.
    auto named = [](std::string title) {
      acp::ToolCall call;
      call.title = std::move(title);
      return call;
    };
    for (const char* id : {"a", "b", "c"}) EXPECT_FALSE(t.add(id, named(id)));
    for (const auto& id : c.closeFirst) t.close(id);
    // The table holds three and is full, so this add must evict. add returns the evicted id and
    // call, or nothing while there was room, as in the loop above.
    auto gone = t.add("d", named("d"));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->first, c.evicted);
    EXPECT_EQ(gone->second.title, c.evicted);
    EXPECT_EQ(t.find(c.evicted), nullptr);
    EXPECT_EQ(t.size(), 3u);
    ASSERT_NE(t.find("d"), nullptr);
    EXPECT_FALSE(t.find("d")->closed);
  }
}

TEST(AcpBounds, ToolTableStaysBoundedUnderAFloodOfOpenCalls) {
  acp::ToolTable t(512);
  // None of these calls is closed, so each add past the 512th pushes out the oldest open one.
  // 100000 - 512 = 99488 is therefore the lowest number still in the table.
  for (int i = 0; i < 100000; ++i) t.add("call-" + std::to_string(i), acp::ToolCall{});
  EXPECT_EQ(t.size(), 512u);
  EXPECT_EQ(t.find("call-99487"), nullptr);
  EXPECT_NE(t.find("call-99488"), nullptr);
}

TEST(AcpBounds, OutQueueNeverWaitsForAPeerThatDoesNotRead) {
  int p[2];
  // Both ends are non-blocking. The test has one thread, so a write that waited for a reader would
  // hang it.
  ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  acp::OutQueue q;
  // Four chunks make 4 MiB, far more than a pipe takes at once by default, so the first flush must
  // leave a rest behind.
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 4; ++i) q.push(chunk);
  EXPECT_TRUE(q.flush(p[1]));  // takes what fits and returns
  const std::size_t left = q.size();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, 4u << 20);
  // Whatever is read makes room for the rest, in order.
  std::string got(4u << 20, '\0');
  std::size_t have = 0;
  // Reading and flushing take turns: a read frees room in the pipe and the flush fills it again. A
  // read that finds nothing returns -1 and is not counted.
  while (have < got.size()) {
    const ssize_t n = ::read(p[0], got.data() + have, got.size() - have);
    if (n > 0) have += static_cast<std::size_t>(n);
    EXPECT_TRUE(q.flush(p[1]));
  }
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(got, std::string(4u << 20, 'x'));
  ::close(p[0]);
  ::signal(SIGPIPE, SIG_IGN);  // as korvane-acp does: a write to a closed pipe fails
  // A full pipe still counted as success above; only the failed write to a closed pipe makes flush
  // return false.
  q.push("more");
  EXPECT_FALSE(q.flush(p[1]));  // the reader is gone
  ::close(p[1]);
}
