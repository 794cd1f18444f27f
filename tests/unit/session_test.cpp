// The session model without a terminal: frames, keys, history and submission.
#include <gtest/gtest.h>

#include "model_fixture.h"

#include <limits>

#include "core/protocol.h"
#include "tui/text.h"
#include "ui/session/model.h"
#include "ui/theme/theme.h"

namespace {

// Turns short strings into what the model receives. apply() decodes a JSON line and hands the
// frame straight to the model, while key() and type() go through update() as the program's
// messages do. `m` and `clock` come from the base class; tests move `clock` by hand, so deadlines
// and elapsed times need no waiting.
class Session : public ModelFixture {
 protected:
  // A line that does not decode is recorded as a failure and yields an empty frame, so the test
  // carries on without dereferencing an empty optional.
  core::Frame frame(const std::string& line) {
    auto f = core::decodeFrame(line);
    EXPECT_TRUE(f.has_value()) << line;
    return f ? *f : core::Frame{};
  }
  void apply(const std::string& line) { m.applyFrame(frame(line)); }
  void key(const std::string& name, const std::string& text = "") {
    m.update(ui::Msg{tui::KeyMsg{name, text}});
  }
  // Sends one key per byte, so the text has to be ASCII: a multi-byte character would arrive in
  // pieces.
  void type(const std::string& s) {
    for (char c : s) key(std::string(1, c), std::string(1, c));
  }
};

TEST_F(Session, ReadyFrame) {
  apply(R"({"t":"ready","v":1,"user":"ann","commands":["/help"]})");
  EXPECT_EQ(m.runtime.route, "connecting…");
  EXPECT_EQ(m.script->entries.back()->body.str(), "Runtime ready · connecting…");
  EXPECT_EQ(m.runtime.user, "ann");
  // The two empty values are treated differently: an empty user replaces "ann", while an empty
  // command list leaves the known "/help" in place.
  apply(R"({"t":"ready","v":1,"route":"r1","session":"s","user":"","commands":[]})");
  EXPECT_EQ(m.runtime.user, "");
  EXPECT_EQ(m.runtime.route, "r1");
  EXPECT_EQ(m.runtime.session, "s");
  EXPECT_EQ(m.runtime.commands, std::vector<std::string>{"/help"});
}

// Both texts start with the same "› " mark, so it is the role that decides the kind. For the
// user's own notice the mark is taken off, leaving the prompt as it was typed.
TEST_F(Session, ANoticeOfTheUserIsAReplayedPrompt) {
  apply(R"({"t":"notice","v":1,"level":"info","role":"user","text":"› how do I build this?"})");
  EXPECT_EQ(m.script->entries.back()->kind, ui::EntryKind::User);
  EXPECT_EQ(m.script->entries.back()->body.str(), "how do I build this?");
  apply(R"({"t":"notice","v":1,"level":"info","role":"admin","text":"› not a prompt"})");
  EXPECT_NE(m.script->entries.back()->kind, ui::EntryKind::User);
}

TEST_F(Session, TurnLifecycleAndCounters) {
  apply(R"({"t":"turn_start","v":1})");
  EXPECT_TRUE(m.turn.busy);
  EXPECT_EQ(m.turn.activeJob, "thinking");
  // Usage during a turn goes to the live counters; the totals checked further down come from the
  // turn_end frames alone.
  apply(R"({"t":"usage","v":1,"input_tokens":12,"output_tokens":3})");
  EXPECT_EQ(m.turn.liveIn, 12);
  apply(R"({"t":"tool_call","v":1,"id":"t1","name":"bash","params":{"command":"ls"}})");
  EXPECT_EQ(m.turn.activeJob, "bash");
  apply(R"({"t":"tool_result","v":1,"id":"t1","status":"ok"})");
  EXPECT_EQ(m.turn.activeJob, "");
  apply(
      R"({"t":"turn_end","v":1,"turns":5,"input_tokens":100,"output_tokens":5,"tool_calls":1,"files_changed":["a","b","a"],"elapsed":2.5})");
  // Token counts add up over the two ends, 100 + 100 = 200, but `turns` is replaced by the value
  // sent and stays 5. filesChanged counts the three entries of the first frame, the repeated "a"
  // included, whereas changedFiles holds each path once. This frame names no files and so adds
  // none.
  apply(R"({"t":"turn_end","v":1,"turns":5,"input_tokens":100,"cancelled":true})");
  EXPECT_FALSE(m.turn.busy);
  EXPECT_EQ(m.turn.turns, 5);
  EXPECT_EQ(m.turn.inTokens, 200);
  EXPECT_EQ(m.turn.filesChanged, 3);
  EXPECT_EQ(m.turn.changedFiles, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.hint, "Turn cancelled. The workspace is left as it was.");
  EXPECT_TRUE(m.screen.dirty);
  EXPECT_TRUE(m.screen.repaint);
}

// Counts the runtime sends are never negative and their totals stop at the largest count.
TEST_F(Session, CountersSaturate) {
  const std::string big = "9223372036854775807";
  const std::string end = R"({"t":"turn_end","v":1,"turns":)" + big + R"(,"input_tokens":)" + big +
                          R"(,"output_tokens":)" + big + R"(,"tool_calls":)" + big + "}";
  constexpr long long kMax = std::numeric_limits<long long>::max();
  apply(end);
  EXPECT_EQ(m.hint, "Done in 0.0s · " + big + " tokens · " + big + " tool calls · 0 files touched.");
  // A second addition of the largest count would overflow a signed long long, which is undefined
  // behaviour, so the token and tool call totals have to stop at kMax.
  apply(end);
  EXPECT_EQ(m.turn.turns, kMax);
  EXPECT_EQ(m.turn.inTokens, kMax);
  EXPECT_EQ(m.turn.outTokens, kMax);
  EXPECT_EQ(m.turn.toolCalls, kMax);
  apply(R"({"t":"turn_start","v":1})");
  // The label is normally one more than the finished turns (2 finished gives "Turn 3"). At the
  // largest count that step would overflow too, so the number stays where it is.
  EXPECT_EQ(m.taskItems().front().label, "Turn " + big);
  apply(R"({"t":"usage","v":1,"input_tokens":-5,"output_tokens":-9223372036854775807})");
  EXPECT_EQ(m.turn.liveIn, 0);
  EXPECT_EQ(m.turn.liveOut, 0);
  // A negative count is read as zero. `turns` is assigned, so it falls from kMax to 0; tool calls
  // are added, so their total keeps its value.
  apply(R"({"t":"turn_end","v":1,"turns":-3,"tool_calls":-1})");
  EXPECT_EQ(m.turn.turns, 0);
  EXPECT_EQ(m.turn.toolCalls, kMax);
}

// The window title drops what the terminal would reorder or hide.
TEST_F(Session, WindowTitleHasNoBidiOrZeroWidthControls) {
  // An ordinary literal puts the real characters into the JSON. In a raw literal the decoder would
  // receive them as JSON escapes instead.
  apply("{\"t\":\"ready\",\"v\":1,\"session\":\"ab\u202Ecd\u200De\"}");
  EXPECT_EQ(m.view().windowTitle, "Korvane · abcde");
}

TEST_F(Session, BoundedLists) {
  // Nine paths go into a list that holds eight, so the oldest, "f0", drops out and "f1" becomes
  // the front.
  for (int i = 0; i < 9; ++i) m.turn.recordChangedFile("f" + std::to_string(i));
  EXPECT_EQ(m.turn.changedFiles.size(), 8u);
  EXPECT_EQ(m.turn.changedFiles.front(), "f1");
  // A "done" for an agent that was not listed must not add it; "started" does.
  apply(R"({"t":"agent","v":1,"name":"scout","state":"done"})");
  EXPECT_FALSE(m.runtime.agents.count("scout"));
  apply(R"({"t":"agent","v":1,"name":"scout","state":"started"})");
  EXPECT_TRUE(m.runtime.agents.count("scout"));
}

// A request without a timeout gets 300 seconds. 1e300 is far beyond what the clock's duration can
// hold, so it has to be limited before the conversion; the limit seen here is 36,500 days. The
// cast to seconds drops fractions, so 2.9 reads as 2 whether or not the deadline itself keeps the
// rest.
TEST_F(Session, ApprovalDeadline) {
  struct Case {
    std::string timeout;
    long long wantSeconds;
  } cases[] = {
      {"", 300}, {R"(,"timeout":0.5)", 0}, {R"(,"timeout":2.9)", 2}, {R"(,"timeout":1e300)", 3153600000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    apply(R"({"t":"approval_request","v":1,"id":"a1","name":"bash")" + c.timeout + "}");
    EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Approval);
    // A fresh request opens with approval not selected, so consent takes a deliberate choice.
    EXPECT_FALSE(m.overlay.approve);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(m.overlay.deadline - clock).count(),
              c.wantSeconds);
  }
}

TEST_F(Session, Lists) {
  // Items "b" and "d" are both active. The route takes the label of the last one, "D", while the
  // cursor rests on the first, index 1.
  apply(
      R"({"t":"list","v":1,"what":"models","items":[{"id":"a","label":"A"},{"id":"b","label":"B","active":true},{"id":"c"},{"id":"d","label":"D","active":true}]})");
  EXPECT_EQ(m.runtime.route, "D");
  EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Picker);
  EXPECT_EQ(m.overlay.title, "MODEL ROUTE");
  EXPECT_EQ(m.overlay.cursor, 1);
  m.overlay.close();
  // An empty list that was not asked for opens nothing, and neither does a list of an unknown
  // sort.
  apply(R"({"t":"list","v":1,"what":"sessions","items":[]})");
  EXPECT_FALSE(m.overlay.open());
  apply(R"({"t":"list","v":1,"what":"unknown","items":[{"id":"x"}]})");
  EXPECT_FALSE(m.overlay.open());
  m.requestList("models", "MODEL ROUTE");  // no runtime: still opens, empty, with a notice
  EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Picker);
  EXPECT_EQ(m.script->entries.back()->body.str(), "The runtime is not connected yet — nothing was sent.");
  apply(R"({"t":"list","v":1,"what":"commands","items":[{"id":"/help"}]})");
  EXPECT_EQ(m.overlay.title, "MODEL ROUTE");  // another target's list leaves the picker alone
  EXPECT_EQ(m.runtime.commands, std::vector<std::string>{"/help"});
  // Commands open the help overlay, not a picker, and it is filled at once from the list
  // remembered above, although no runtime is connected.
  m.requestList("commands", "COMMANDS & KEYS");
  EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Help);
  EXPECT_EQ(m.overlay.items.size(), 1u);
}

// Leading blanks are skipped before the first character is judged; a slash further inside the text
// does not make a command.
TEST_F(Session, PromptKind) {
  EXPECT_EQ(ui::promptKind("  /model x"), "command");
  EXPECT_EQ(ui::promptKind("use a/b"), "prompt");
}

// The first "up" puts the draft "D" aside, and going "down" past the newest entry brings it back.
// historyPos is -1 when no entry is being recalled. At either end a further key changes nothing.
TEST_F(Session, HistoryRecall) {
  m.rememberHistory("A");
  m.rememberHistory("B");
  m.composer.input.setValue("D");
  key("up");
  EXPECT_EQ(m.composer.input.value(), "B");
  key("up");
  EXPECT_EQ(m.composer.input.value(), "A");
  key("up");
  EXPECT_EQ(m.composer.input.value(), "A");
  key("down");
  EXPECT_EQ(m.composer.input.value(), "B");
  key("down");
  EXPECT_EQ(m.composer.input.value(), "D");
  EXPECT_EQ(m.composer.historyPos, -1);
  key("down");
  EXPECT_EQ(m.composer.input.value(), "D");
  m.rememberHistory("A");
  // A repeat of the newest entry is skipped, but an older equal one is no obstacle: A, B, A, A is
  // stored as A, B, A.
  m.rememberHistory("A");
  EXPECT_EQ(m.composer.history, (std::vector<std::string>{"A", "B", "A"}));
  // The three entries above and 300 new ones make 303. The limit of 200 removes the oldest 103:
  // those three and p0 to p99.
  for (int i = 0; i < 300; ++i) m.rememberHistory("p" + std::to_string(i));
  EXPECT_EQ(m.composer.history.size(), 200u);
  EXPECT_EQ(m.composer.history.front(), "p100");
}

TEST_F(Session, InterruptRules) {
  // Idle and blank: one press leaves.
  key("ctrl+c");
  EXPECT_TRUE(m.quitting);
  // The model merely sets this flag, so clearing it lets the next case go on with the same model.
  m.quitting = false;
  // Text in the composer: the first press clears it and arms.
  type("hi");
  key("ctrl+c");
  EXPECT_EQ(m.composer.input.value(), "");
  EXPECT_TRUE(m.confirmQuit);
  EXPECT_FALSE(m.quitting);
  key("ctrl+c");
  EXPECT_TRUE(m.quitting);
  m.quitting = false;
  // A running turn: first press cancels, another key disarms, so it cancels again.
  m.turn.busy = true;
  m.confirmQuit = false;
  key("ctrl+c");
  EXPECT_FALSE(m.quitting);
  // The letter disarms the quit and the backspace empties the composer again. Without the
  // backspace, the next press would clear text instead of cancelling the turn.
  key("x", "x");
  key("backspace");
  key("ctrl+c");
  EXPECT_FALSE(m.quitting);
  key("ctrl+c");
  EXPECT_TRUE(m.quitting);
}

// While the quit is armed the footer says so, whatever hint came since; any other key disarms.
TEST_F(Session, AnArmedQuitStaysInTheFooter) {
  // Renders afresh on each call, and strips the escapes so that a phrase is found even where
  // styling splits it.
  auto footer = [&] { return tui::stripEscapes(m.renderFooter()); };
  m.turn.busy = true;
  key("ctrl+c");
  ASSERT_TRUE(m.confirmQuit);
  EXPECT_NE(footer().find("A turn is still running. Ctrl+C again leaves; Ctrl+X cancels the turn."),
            std::string::npos);
  // The turn ends and its own hint takes the footer: the armed quit is still said.
  apply(R"({"t":"turn_end","v":1,"turn":1})");
  m.setHint("Turn finished.");
  EXPECT_NE(footer().find("Turn finished. · Ctrl+C again leaves"), std::string::npos);
  // Once the hint has run out, the note stays on its own.
  clock += std::chrono::seconds(10);
  EXPECT_NE(footer().find("Ctrl+C again leaves"), std::string::npos);
  // A long hint on a narrow window gives way to the note.
  m.screen.width = 80;
  m.setHint(std::string(80, 'h'));
  EXPECT_NE(footer().find("· Ctrl+C again leaves"), std::string::npos);
  // Back to a wide window, so that the note's absence below comes from the disarming and not from
  // a lack of room.
  m.screen.width = 120;
  key("x", "x");
  EXPECT_FALSE(m.confirmQuit);
  EXPECT_EQ(footer().find("Ctrl+C again"), std::string::npos);
}

TEST_F(Session, KeysRouteByFocus) {
  type("?");  // blank composer: opens help
  EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Help);
  // With an overlay open, the key closes it instead of quitting, even though the composer is
  // blank.
  key("ctrl+c");
  EXPECT_FALSE(m.overlay.open());
  // After a letter the composer is no longer blank, so "?" is plain text and help stays shut.
  type("a?");
  EXPECT_EQ(m.composer.input.value(), "a?");
  key("tab");
  EXPECT_EQ(m.screen.focus, ui::FocusTarget::Stream);
  key("esc");  // clears text, stays in stream focus
  EXPECT_EQ(m.composer.input.value(), "");
  EXPECT_EQ(m.screen.focus, ui::FocusTarget::Stream);
  key("enter");  // nothing in stream focus
  EXPECT_TRUE(m.composer.history.empty());
  // The text is already gone, so this second press leaves the stream focus. Escape does one step
  // at a time.
  key("esc");
  EXPECT_EQ(m.screen.focus, ui::FocusTarget::Prompt);
  key("ctrl+d");
  EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Diff);
  EXPECT_EQ(m.overlay.diffBody, "");
}

TEST_F(Session, SubmitLocalCommands) {
  // A prompt of blanks is not submitted and not cleared either.
  m.composer.input.setValue("   ");
  m.submit();
  EXPECT_EQ(m.composer.input.value(), "   ");
  // Neither the command nor the theme name depends on case, and a hyphen stands for the blank in
  // "Ocean Blue".
  m.composer.input.setValue("/THEME ocean-blue");
  m.submit();
  EXPECT_EQ(m.theme, "Ocean Blue");
  m.composer.input.setValue("/theme nope");
  m.submit();
  EXPECT_EQ(
      m.script->entries.back()->body.str(),
      "No theme called nope. Available: Rezi Aurora, Neon Night, Ocean Blue, Forest Green, Sunset, Minimal");
  m.composer.input.setValue("/theme");
  m.submit();
  EXPECT_EQ(m.overlay.title, "THEME");
  EXPECT_EQ(m.overlay.items.size(), 6u);
  // The picker follows the order of the names in the message above, so index 2 is Ocean Blue, the
  // theme set earlier.
  EXPECT_TRUE(m.overlay.items[2].active);
  m.overlay.close();
  m.composer.input.setValue("hello");
  m.submit();  // no runtime: kept, not remembered
  EXPECT_EQ(m.composer.input.value(), "hello");
  EXPECT_EQ(m.script->entries.back()->body.str(),
            "Not connected yet — your prompt was not sent. Ctrl+R retries.");
  m.composer.input.setValue("/tasks");
  m.submit();
  EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Tasks);
  EXPECT_TRUE(m.overlay.items.empty());
  m.turn.busy = true;
  // `turns` counts finished turns, so with two done the running one is labelled "Turn 3".
  m.turn.turns = 2;
  m.turn.activeJob = "thinking";
  // 65,400 ms is 65.4 seconds; the fraction is dropped and the rest shown as 1m5s. The start is
  // set back from `clock`, which keeps the result exact.
  m.turn.started = clock - std::chrono::milliseconds(65400);
  auto rows = m.taskItems();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "Turn 3");
  EXPECT_EQ(rows[0].detail, "thinking · 1m5s elapsed");
  m.composer.input.setValue("/quit");
  m.submit();
  EXPECT_TRUE(m.quitting);
}

// A running turn takes precedence over focus, and focus over the composer's text. Width 93 gets
// the short wording and 120 the full one. The count includes leading blanks, so "  /model" has 8
// characters, and two blanks count as text without being a command.
TEST_F(Session, ModeLines) {
  struct Case {
    int width;
    bool busy;
    ui::FocusTarget focus;
    std::string text, want;
  } cases[] = {
      {120, false, ui::FocusTarget::Prompt, "", "PROMPT │ Enter=send │ Alt+Enter=newline │ ?=help"},
      {93, false, ui::FocusTarget::Prompt, "", "PROMPT │ Enter=send │ ?=help"},
      {120, false, ui::FocusTarget::Prompt, "  /model", "COMMAND │ 8 chars │ Enter=run │ ?=list"},
      {120, false, ui::FocusTarget::Prompt, "  ", "PROMPT │ 2 chars │ Enter=send │ Esc=clear"},
      {120, false, ui::FocusTarget::Stream, "", "STREAM FOCUS │ Up/Down scroll │ Tab=prompt"},
      {93, false, ui::FocusTarget::Stream, "", "STREAM │ Up/Down scroll │ Tab back"},
      {120, true, ui::FocusTarget::Stream, "", "WORKING │ Ctrl+X cancels │ next prompt waits"},
      {93, true, ui::FocusTarget::Prompt, "", "WORKING │ ⌃X cancels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    m.screen.width = c.width;
    m.turn.busy = c.busy;
    m.screen.focus = c.focus;
    m.composer.input.setValue(c.text);
    // The width was assigned directly, without a resize message, so the layout has to be worked
    // out again before rendering.
    m.layout();
    // Kept in a named variable because the split lines are string views into it.
    const std::string composer = tui::stripEscapes(m.renderComposer());
    const auto lines = tui::splitLines(composer);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find(c.want), std::string_view::npos) << lines[1];
  }
}

TEST_F(Session, PasteOnlyReachesAFocusedComposer) {
  m.update(ui::Msg{tui::PasteMsg{"abc"}});
  EXPECT_EQ(m.composer.input.value(), "abc");
  // Moves the focus to the stream; the paste that follows must leave the composer as it was.
  key("tab");
  m.update(ui::Msg{tui::PasteMsg{"x"}});
  EXPECT_EQ(m.composer.input.value(), "abc");
}

// A paste filters the open `@` list as typing does, and a pasted "@word" opens it.
TEST_F(Session, APasteRefreshesTheMentionList) {
  // `typed` arrives key by key and `pasted` in one message. `fragment` is the text expected after
  // the "@", and `first` the path that should rank highest: "@ma" with "rk" pasted gives "mark",
  // which finds src/ui/markdown.h.
  struct Case {
    const char* name;
    const char* typed;
    const char* pasted;
    const char* fragment;  // nullptr: the list stays shut
    const char* first;
  };
  const Case cases[] = {
      {"extends the fragment", "see @", "proc", "proc", "src/core/process.cpp"},
      {"adds to a typed fragment", "@ma", "rk", "mark", "src/ui/markdown.h"},
      {"brings its own @", "look at ", "@view", "view", "src/ui/view.cpp"},
      {"ends the word", "@proc", " and", nullptr, nullptr},
  };
  auto files = std::make_shared<core::FileList>();
  files->paths = {"src/core/process.cpp", "src/ui/markdown.h", "src/ui/view.cpp", "README.md"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one model, so both the text and the list state are reset, or an open list
    // would carry over into the next row.
    m.composer.input.setValue("");
    m.mention = ui::MentionState{};
    type(c.typed);
    // The files are delivered after the typing, so the list already has a fragment when they
    // arrive, and the paste must filter it again.
    m.update(ui::Msg{ui::MentionFilesMsg{files, std::nullopt}});
    m.update(ui::Msg{tui::PasteMsg{c.pasted}});
    if (c.fragment == nullptr) {
      EXPECT_FALSE(m.mention.open);
      continue;
    }
    ASSERT_TRUE(m.mention.open);
    EXPECT_EQ(m.mention.fragment, c.fragment);
    ASSERT_FALSE(m.mention.results.empty());
    // Results hold indexes into the shared path list, not the paths themselves.
    EXPECT_EQ(files->paths[m.mention.results[0].index], c.first);
  }
}

// The first two pastes add up to 199,995 characters and fit. Of the last 20 only 5 still fit, so
// the length ends at exactly 200,000 and the hint appears. A cut paste keeps its beginning instead
// of being refused.
TEST_F(Session, APasteCutAtTheLimitSaysSo) {
  const std::string cut = "Paste cut at the prompt's limit of 200,000 characters; the rest was left out.";
  m.update(ui::Msg{tui::PasteMsg{std::string(199990, 'a')}});
  EXPECT_NE(m.hint, cut);
  m.update(ui::Msg{tui::PasteMsg{std::string(5, 'b')}});
  EXPECT_NE(m.hint, cut);  // fits whole
  m.update(ui::Msg{tui::PasteMsg{std::string(20, 'c')}});
  EXPECT_EQ(m.composer.input.length(), 200000u);
  EXPECT_EQ(m.hint, cut);
}

}  // namespace

// The last tokens and the turn's end arrive together: once the footer says READY, the stream
// already holds the whole reply, and scrolling acts on it.
TEST_F(Session, TurnEndShowsTheWholeReplyAtOnce) {
  // Sends the frame as a bridge event through update(), the route runtime events take, where
  // apply() would hand it directly to the model.
  auto event = [&](const std::string& line) {
    m.update(ui::Msg{ui::BridgeEventMsg{core::EventKind::Frame, frame(line), {}, {}, nullptr}});
  };
  event(R"({"t":"turn_start","v":1})");
  for (int i = 0; i < 60; ++i) event(R"({"t":"token","v":1,"text":"line )" + std::to_string(i) + R"(\n"})");
  event(R"({"t":"token","v":1,"text":"the last words"})");
  event(R"({"t":"turn_end","v":1,"turns":1})");
  EXPECT_FALSE(m.turn.busy);
  // The stream is read with no tick and no prepareFrame() in between, so handling turn_end must
  // itself have put the waiting tokens in.
  EXPECT_NE(tui::stripEscapes(m.screen.stream.view()).find("the last words"), std::string::npos);
  m.update(ui::Msg{tui::MouseMsg{0, 5, tui::MouseButton::WheelUp, tui::MouseAction::Press}});
  // The stream was following its end, where the offset is total lines minus height, held at zero
  // for short content. One wheel step goes up three lines from there.
  EXPECT_EQ(m.screen.stream.yOffset(),
            std::max(m.screen.stream.totalLines() - m.screen.stream.height(), 0) - 3);
}

// New tokens are in the very next frame, without waiting for a tick; the spinner and the clock
// redraw only the rows they change, and those rows are exactly what a full view shows.
TEST_F(Session, FramesShowNewTokensAndTheClockRedrawsOnlyItsRows) {
  auto event = [&](const std::string& line) {
    m.update(ui::Msg{ui::BridgeEventMsg{core::EventKind::Frame, frame(line), {}, {}, nullptr}});
  };
  // Draws just the changed rows over the renderer's current frame, then compares the result with a
  // full view parsed at the same size, so a stale row outside the bands shows up as a difference.
  // Returns the number of bands; without any it gives 0, which fails the caller's count as well.
  auto screenAfterBands = [&](tui::Renderer& r) {
    m.prepareFrame();
    auto bands = m.viewBands();
    EXPECT_TRUE(bands.has_value());
    if (!bands) return std::size_t{0};
    EXPECT_TRUE(r.renderRows(*bands, m.screen.width, m.screen.height).has_value());
    const tui::Frame full =
        tui::parseFrame(m.view().content, m.screen.width, m.screen.height, tui::ColorProfile::TrueColor);
    EXPECT_TRUE(*r.frame() == full);
    return bands->size();
  };
  event(R"({"t":"turn_start","v":1})");
  event(R"({"t":"token","v":1,"text":"hello there"})");
  m.prepareFrame();
  const tui::View first = m.view();
  EXPECT_NE(tui::stripEscapes(first.content).find("hello there"), std::string::npos);
  tui::Renderer r(tui::ColorProfile::TrueColor);
  // The renderer needs one complete frame first, since the bands replace rows of the frame it
  // already holds.
  r.render(first, m.screen.width, m.screen.height);

  m.update(ui::Msg{m.screen.spin.tick()});
  EXPECT_FALSE(m.viewUnchanged());
  EXPECT_EQ(screenAfterBands(r), 2u);  // the header's chip and the stream's title

  m.update(ui::Msg{ui::TickMsg{clock}});
  EXPECT_TRUE(m.viewUnchanged());  // the frames drawn so far noted what the clock shows
  m.update(ui::Msg{ui::TickMsg{clock + std::chrono::milliseconds(50)}});
  EXPECT_TRUE(m.viewUnchanged());  // the same second: nothing to draw
  // Moving a whole second changes the elapsed time on display, which the 50 ms step above did not.
  clock += std::chrono::seconds(1);
  m.update(ui::Msg{ui::TickMsg{clock}});
  EXPECT_FALSE(m.viewUnchanged());
  EXPECT_EQ(screenAfterBands(r), 1u);  // the elapsed seconds in the stream's title

  event(R"({"t":"token","v":1,"text":" and more"})");
  m.prepareFrame();
  EXPECT_FALSE(m.viewBands().has_value());  // new content: the whole view is composed
}
