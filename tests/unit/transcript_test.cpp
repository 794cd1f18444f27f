/*
 * Feeds streamed tokens, tool calls, notices and queued text into a `ui::Transcript` and checks
 * the entries that come out: their order, text, status, done flag and revision. The tests build
 * their own transcripts, so the state under test is the entry list that the calls before a check
 * have built up. Order of calls is the main input, because the same token can grow an open reply
 * or start a new entry depending on what came before it. Tool calls are followed by id instead, so
 * later output and the close land on the entry the id first made.
 */
#include "ui/transcript/transcript.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/bridge.h"

#include <string>

namespace {

using ui::EntryKind;

// `at()` throws on an index past the end, so a missing entry fails the test instead of reading
// invalid memory.
std::string bodyOf(const ui::Transcript& t, std::size_t i) { return t.entries.at(i)->body.str(); }

TEST(Transcript, KeepsTheNewest400) {
  auto t = std::make_unique<ui::Transcript>();
  // Adds "0" to "400", one more than the cap of 400. "0" falls off the front, which leaves "1" at
  // index 0 and "400" at index 399.
  for (int i = 0; i < 401; ++i) t->addUser(std::to_string(i));
  ASSERT_EQ(t->entries.size(), 400u);
  EXPECT_EQ(bodyOf(*t, 0), "1");
  EXPECT_EQ(bodyOf(*t, 399), "400");

  ui::Transcript unbounded;
  // A limit of 0 means no cap, so all 450 entries stay although the default would have stopped at
  // 400.
  unbounded.limit = 0;
  for (int i = 0; i < 450; ++i) unbounded.addStatus("s");
  EXPECT_EQ(unbounded.entries.size(), 450u);
}

TEST(Transcript, TokensGrowTheNewestOpenReply) {
  ui::Transcript t;
  t.appendToken("Hel");
  t.appendToken("lo");
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(bodyOf(t, 0), "Hello");
  EXPECT_FALSE(t.entries[0]->done);

  // Opening a tool ends the reply above it. The next token therefore cannot rejoin entry 0 and
  // starts a new reply at index 2, below the tool.
  t.openTool("t1", "bash", nullptr, true);
  t.appendToken(" again");
  ASSERT_EQ(t.entries.size(), 3u);
  EXPECT_EQ(t.entries[2]->kind, ui::EntryKind::Agent);
  EXPECT_EQ(bodyOf(t, 2), " again");
  EXPECT_EQ(bodyOf(t, 0), "Hello");

  // Sealing adds no entry of its own; it closes " again", so "new" has to become the fourth entry.
  t.sealAgent();
  t.appendToken("new");
  EXPECT_EQ(t.entries.size(), 4u);
}

TEST(Transcript, AddAgentText) {
  struct Case {
    const char* name;
    const char* streamed;  // nullptr: nothing streamed
    const char* text;
    std::size_t wantEntries;
    // Read only when something was streamed; the row with nullptr has no streamed entry to look
    // at.
    bool wantStreamedDone;
  } cases[] = {
      {"streamed text with white space seals", "Hello there", "  Hello there\n", 1, true},
      {"part of the streamed text seals", "Hello there", "there", 1, true},
      {"other text adds a closed reply after the streamed one, which it ends", "Hello", "Goodbye", 2, true},
      {"blank text does nothing", "Hello", " \n\t", 1, false},
      {"blank streamed body gets a new reply, which ends it", "  ", "Hi", 2, true},
      {"no reply yet adds one", nullptr, " Hi ", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Transcript t;
    if (c.streamed) t.appendToken(c.streamed);
    t.addAgentText(c.text);
    ASSERT_EQ(t.entries.size(), c.wantEntries);
    if (c.streamed) {
      EXPECT_EQ(t.entries[0]->done, c.wantStreamedDone);
    }
    // True when `addAgentText` added an entry: more than one after a streamed reply, more than
    // none without. The added text is stored trimmed, so " Hi " is expected as "Hi"; the texts
    // added in the other rows have no outer blanks to lose.
    if (t.entries.size() > (c.streamed ? 1u : 0u)) {
      EXPECT_TRUE(t.entries.back()->done);
      EXPECT_EQ(t.entries.back()->body.str(), c.streamed ? std::string(c.text) : "Hi");
    }
  }
}

// A streamed reply past its bound holds only its newest bytes: the whole text arriving at the
// end still seals it instead of showing the reply a second time.
TEST(Transcript, AddAgentTextSealsAReplyCutToItsEnd) {
  ui::Transcript t;
  std::string all;
  // Numbered tokens make each stretch of the text distinct, so the kept end can match only the end
  // of `all`. The loop stops with the first token that takes the total past the limit.
  for (int i = 0; all.size() <= ui::kReplyLimit; ++i) {
    const std::string token = "t" + std::to_string(i) + " ";
    t.appendToken(token);
    all += token;
  }
  // Proves that the front really was cut; without it the test could pass on the plain case of an
  // uncut reply.
  ASSERT_GT(t.entries.back()->body.droppedFront(), 0u);
  t.addAgentText(all);
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_TRUE(t.entries.back()->done);
}

TEST(Transcript, AddAgentTextLooksOnlyAtTheNewestReply) {
  ui::Transcript t;
  t.addAgentText("first answer");
  t.appendToken("second");
  t.addNotice("n", "info");
  t.addAgentText("first answer");  // in an older reply only: shown again
  ASSERT_EQ(t.entries.size(), 4u);
  EXPECT_EQ(bodyOf(t, 3), "first answer");
  EXPECT_TRUE(t.entries[1]->done);  // the notice after it ended it
}

TEST(Transcript, AReplyEndsWhenAnythingComesAfterItOrTheTurnEnds) {
  ui::Transcript t;
  t.appendToken("Let me look at the file first.");
  EXPECT_FALSE(t.entries[0]->done);
  // Copied as a value before the tool opens, since the entry's own counter moves on.
  const auto before = t.entries[0]->revision;
  t.openTool("t1", "read", nullptr, true);
  EXPECT_TRUE(t.entries[0]->done);
  EXPECT_NE(t.entries[0]->revision, before);  // drawn again, without its streaming label
  t.appendToken("a");
  t.addStatus("between");
  t.appendToken("b");
  EXPECT_TRUE(t.entries[2]->done);
  EXPECT_FALSE(t.entries[4]->done);
  t.sealAgent();
  EXPECT_TRUE(t.entries[4]->done);
  // Entries of other kinds are let through because tool t1 is never closed here.
  for (const auto& e : t.entries) EXPECT_TRUE(e->kind != ui::EntryKind::Agent || e->done);
}

TEST(Transcript, ToolLifecycle) {
  ui::Transcript t;
  t.openTool("t1", "read", core::Value{{"path", "a.txt"}}, false);
  // `e` is used to the end of the test: later calls with this id change the same entry in place,
  // which the final count of one confirms.
  auto e = t.findTool("t1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, "selected");
  EXPECT_FALSE(e->done);

  // A second open with a known id moves the status on but keeps the first title and parameters:
  // the empty name and the "other" path are both ignored.
  t.openTool("t1", "", core::Value{{"path", "other"}}, true);
  EXPECT_EQ(e->status, "running");
  EXPECT_EQ(e->title, "read");
  EXPECT_EQ(e->params, (core::Value{{"path", "a.txt"}}));

  t.appendToolOutput("t1", "one");
  t.appendToolOutput("t1", "two");
  EXPECT_EQ(e->body.str(), "one\ntwo");

  // The last argument says that the text was already streamed, so it is not appended again. The
  // empty name keeps the title.
  t.closeTool("t1", "", "ok", "one\ntwo", true);  // already streamed
  EXPECT_EQ(e->body.str(), "one\ntwo");
  EXPECT_EQ(e->title, "read");
  EXPECT_EQ(e->status, "ok");
  EXPECT_TRUE(e->done);

  // With the flag false the text goes on a new line, even on a closed entry. A non-empty name
  // replaces the title, while an empty status is stored as it is.
  t.closeTool("t1", "READ2", "", "three", false);
  EXPECT_EQ(e->body.str(), "one\ntwo\nthree");
  EXPECT_EQ(e->title, "READ2");
  EXPECT_EQ(e->status, "");
  EXPECT_EQ(t.entries.size(), 1u);
}

TEST(Transcript, ToolOperationsOnUnknownIds) {
  ui::Transcript t;
  t.appendToolOutput("x", "chunk");
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0]->title, "Tool");
  EXPECT_EQ(t.entries[0]->status, "running");
  EXPECT_EQ(bodyOf(t, 0), "chunk");

  // Closing an unknown id creates the entry already done, so a result whose opening never arrived
  // still shows.
  t.closeTool("y", "grep", "error", "no match", false);
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(t.entries[1]->title, "grep");
  EXPECT_EQ(t.entries[1]->status, "error");
  EXPECT_TRUE(t.entries[1]->done);
  EXPECT_EQ(bodyOf(t, 1), "no match");

  // An empty id matches no tool, and the blank result text below leaves the body empty.
  EXPECT_FALSE(t.findTool(""));
  t.closeTool("z", "", "ok", "  \n", false);
  EXPECT_TRUE(t.entries.back()->body.empty());
}

// The bridge merges chunks that queue up; applied merged or one by one, a tool's output and a
// reply read the same.
TEST(Transcript, FoldedChunksReadAsTheChunksOneByOne) {
  const std::vector<std::vector<std::string>> runs = {
      {"first line", "", "third\n", "fourth"},
      {"", "x"},  // an empty first chunk adds no line of its own
      {"", "", "x", ""},
  };
  for (const auto& chunks : runs) {
    for (const char* kind : {"tool_output", "token"}) {
      SCOPED_TRACE(std::string(kind) + " after \"" + chunks.front() + "\"");
      auto apply = [](ui::Transcript& t, const core::Event& e) {
        if (e.frame.kind == core::FrameKind::Token)
          t.appendToken(e.frame.text);
        else
          t.appendToolOutput(e.frame.id, e.frame.text);
      };
      ui::Transcript apart, merged;
      std::optional<core::Event> folded;  // as the queue holds them: merged where the fold allows
      for (const std::string& chunk : chunks) {
        core::Event e;
        e.frame.kind = *core::frameKindOf(kind);
        e.frame.id = "t";
        e.frame.text = chunk;
        apply(apart, e);
        // A true result means the chunk was merged into `folded`. Otherwise the held event is
        // applied first and this chunk becomes the new held one, which keeps the order.
        if (folded && core::foldEvent(*folded, e)) continue;
        if (folded) apply(merged, *folded);
        folded = e;
      }
      // The last held event is still waiting when the loop ends. It is set because each run has at
      // least one chunk.
      apply(merged, *folded);
      EXPECT_EQ(merged.entries.back()->body.str(), apart.entries.back()->body.str());
    }
  }
}

TEST(Transcript, FindToolPrefersTheNewest) {
  ui::Transcript t;
  t.openTool("t1", "old", nullptr, false);
  t.closeTool("t1", "", "ok", "", false);
  t.limit = 0;
  // Pushed by hand, because `openTool` with a known id would update the old entry instead of
  // adding a second one.
  auto newer = std::make_unique<ui::Entry>();
  newer->kind = ui::EntryKind::Tool;
  newer->id = "t1";
  // Taken before the move: ownership passes to the transcript, but the entry keeps its address.
  const ui::Entry* pushed = newer.get();
  t.push(std::move(newer));
  EXPECT_EQ(t.findTool("t1"), pushed);
}

// Output without an id cannot be found again by id; it must not be lost either.
TEST(Transcript, OutputWithoutIdIsKept) {
  ui::Transcript t;
  t.appendToolOutput("", "a");
  t.appendToolOutput("", "b");
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(bodyOf(t, 0), "a\nb");
  // Output without an id joins the newest entry while that is such output too; a status in between
  // makes "c" start an entry of its own.
  t.addStatus("s");
  t.appendToolOutput("", "c");
  ASSERT_EQ(t.entries.size(), 3u);
  EXPECT_EQ(bodyOf(t, 2), "c");
}

TEST(Transcript, StreamedToolOutputKeepsItsNewest24000Bytes) {
  ui::Transcript t;
  // 30000 bytes, so the first 6000 are dropped. The closing "Z" tells the kept end apart from the
  // start.
  const std::string big = std::string(29999, 'a') + "Z";
  t.appendToolOutput("t", big);
  EXPECT_EQ(bodyOf(t, 0), big.substr(big.size() - 24000));

  // The cut never leaves half a character: "é" is two bytes.
  ui::Transcript u;
  std::string accents;
  for (int i = 0; i < 15000; ++i) accents += "é";
  u.appendToolOutput("t", "x" + accents);  // 30001 bytes: the cut point falls inside an "é"
  const std::string kept = bodyOf(u, 0);
  EXPECT_LE(kept.size(), 24000u);
  // The expected tail is measured by the length of `kept`, so this compares the text without
  // fixing how many bytes survived.
  EXPECT_EQ(kept, accents.substr(accents.size() - kept.size()));
  EXPECT_EQ(kept.substr(0, 2), "é");

  // Many chunks: the body stays the newest bytes of everything sent.
  ui::Transcript many;
  std::string all;
  for (int i = 0; i < 5000; ++i) {
    const std::string chunk = "line " + std::to_string(i);
    many.appendToolOutput("t", chunk);
    // The line breaks put between chunks count towards the limit: `all` reaches 48889 bytes, of
    // which the last 24000 must remain.
    all += (i ? "\n" : "") + chunk;
  }
  EXPECT_EQ(bodyOf(many, 0), all.substr(all.size() - 24000));
}

TEST(Transcript, KindsMadeByTheOperations) {
  ui::Transcript t;
  t.addUser("");
  t.addPlan("goal", {"a", "b"});
  t.addDiff("f.txt", "+x");
  t.addNotice("careful", "warn");
  t.addNotice("broken", "error");
  t.addError("bad");
  t.addStatus("  ");
  t.addStatus(" phase ");
  // Eight calls give seven rows: the blank status adds nothing, while the empty user text still
  // does. A notice of level "error" becomes an Error entry with no status; the "warn" one keeps
  // its level there.
  const struct {
    EntryKind kind;
    const char* title;
    const char* body;
    const char* status;
  } want[] = {
      {ui::EntryKind::User, "", "", ""},
      {ui::EntryKind::Plan, "goal", "", ""},
      {ui::EntryKind::Diff, "f.txt", "+x", ""},
      {ui::EntryKind::Notice, "", "careful", "warn"},
      {ui::EntryKind::Error, "", "broken", "error"},
      {ui::EntryKind::Error, "", "bad", ""},
      {ui::EntryKind::Status, "", " phase ", ""},
  };
  ASSERT_EQ(t.entries.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const auto& e = *t.entries[i];
    EXPECT_EQ(e.kind, want[i].kind);
    EXPECT_EQ(e.title, want[i].title);
    EXPECT_EQ(e.body.str(), want[i].body);
    EXPECT_EQ(e.status, want[i].status);
    EXPECT_TRUE(e.done);
  }
  // Plan steps live in their own field, which is why the plan's body is empty above.
  EXPECT_EQ(t.entries[1]->steps, (std::vector<std::string>{"a", "b"}));
}

TEST(Transcript, Queries) {
  ui::Transcript t;
  EXPECT_FALSE(t.hasConversation());
  EXPECT_EQ(t.lastAgentText(), "");
  EXPECT_EQ(t.lastDiff(), (std::pair<std::string, std::string>{"", ""}));

  t.addNotice("hello", "info");
  t.addStatus("phase");
  EXPECT_FALSE(t.hasConversation());
  // Status entries count as notices here, but neither kind makes a conversation; the error below
  // does.
  EXPECT_EQ(t.notices().size(), 2u);

  t.addError("boom");
  EXPECT_TRUE(t.hasConversation());

  t.addDiff("a", "1");
  t.addDiff("b", "2");
  EXPECT_EQ(t.lastDiff(), (std::pair<std::string, std::string>{"b", "2"}));

  t.addAgentText("older reply");
  // The older reply is already closed, so this blank token opens a new one.
  t.appendToken("  ");
  EXPECT_EQ(t.lastAgentText(), "  ");  // the newest reply counts even when blank

  t.addNotice("later", "ok");
  const auto n = t.notices();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0]->body.str(), "hello");
  EXPECT_EQ(n[2]->body.str(), "later");
}

// The transcript stores what the runtime sent; only drawing makes it safe.
TEST(Transcript, StoresTextUnchanged) {
  ui::Transcript t;
  const std::string raw = "\x1b]52;c;ZXZpbA==\x07hi\r\n";
  t.appendToken(raw);
  EXPECT_EQ(t.lastAgentText(), raw);
}

TEST(Transcript, EveryChangeBumpsTheRevision) {
  ui::Transcript t;
  t.appendToken("a");
  // The raw pointer stays good while entries are added, as the list holds pointers and the entry
  // itself does not move.
  const ui::Entry* reply = t.entries[0].get();
  auto before = reply->revision;
  t.appendToken("b");
  EXPECT_GT(reply->revision, before);
  before = reply->revision;
  t.sealAgent();
  EXPECT_GT(reply->revision, before);

  t.openTool("t", "x", nullptr, false);
  auto tool = t.findTool("t");
  before = tool->revision;
  t.openTool("t", "", nullptr, true);
  EXPECT_GT(tool->revision, before);
  before = tool->revision;
  t.appendToolOutput("t", "o");
  EXPECT_GT(tool->revision, before);
  before = tool->revision;
  // Even with no text to add, closing changes the status and the done flag, so the entry must be
  // drawn again.
  t.closeTool("t", "", "ok", "", true);
  EXPECT_GT(tool->revision, before);
}

}  // namespace

// Text queued for the next turn stays the last entry: the running turn's reply goes on growing
// above it, and what the turn adds comes between the two.
TEST(Transcript, QueuedTextStaysBelowTheRunningTurn) {
  ui::Transcript t;
  t.appendToken("working");
  t.addQueued("and then the tests");
  // Skips over the queued entry to the open reply above it, so no third entry appears.
  t.appendToken(" on it");
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(t.entries[0]->body.str(), "working on it");
  EXPECT_FALSE(t.entries[0]->done);
  // Ends the reply and goes in at index 1, which pushes the queued text to index 2.
  t.openTool("t1", "read", core::Value(), true);
  ASSERT_EQ(t.entries.size(), 3u);
  EXPECT_TRUE(t.entries[0]->done);
  EXPECT_EQ(t.entries[1]->kind, ui::EntryKind::Tool);
  EXPECT_EQ(t.entries[2]->status, ui::kQueuedStatus);
  // Taking up queued text is two steps: the queued entry is removed, then the same text is added
  // as an ordinary user entry with an empty status. Without the removal it would show twice.
  t.remove(t.entries[2].get());
  t.addUser("and then the tests");
  EXPECT_EQ(t.entries.back()->status, "");
}
