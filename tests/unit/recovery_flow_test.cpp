// The recovery flow through the session model: drops, the reconnection schedule, the checks'
// rows, the panel's keys, and what a returning runtime does to an interrupted turn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/dial.h"
#include "tui/text.h"
#include "ui/recovery/recovery_panel.h"
#include "ui/session/model.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ui::Cmd;

// Probes named "probe:53" answer; everything else is dialled for real (loopback only in
// these tests, and bad targets fail before any lookup).
class ProbeDialer final : public core::Dialer {
 public:
  // While this is false, probes fail with "connect: connection refused", and a panel that quotes
  // the probe error shows that text.
  bool networkUp = true;
  core::Status dial(std::string_view hostport, std::chrono::milliseconds timeout,
                    std::stop_token stop) override {
    if (hostport == "probe:53") {
      if (networkUp) return {};
      return std::unexpected(core::Error{"connect: connection refused", ECONNREFUSED});
    }
    return core::dialTcp(hostport, timeout, stop);
  }
};

// Builds the step the checks would report, without running them. The detail holds the stage's
// title, the state's number and the attempt, so steps that differ in one of these also differ in
// text.
core::Step step(core::Stage stage, core::StageState state, int attempt = 1, std::string remedy = "") {
  core::Step s;
  s.stage = stage;
  s.state = state;
  s.attempt = attempt;
  s.detail = std::string(core::title(stage)) + " " + std::to_string(static_cast<int>(state)) + "/" +
             std::to_string(attempt);
  s.remedy = std::move(remedy);
  return s;
}

// Searches depth first and returns the first T in command order, or null. The pointer leads into
// the command itself, so the Cmd must be kept in a variable for as long as the result is used.
template <class T>
const T* find(const Cmd& c) {
  if (auto* t = c.as<T>()) return t;
  if (auto* b = c.as<Cmd::Batch>())
    for (const auto& sub : b->cmds)
      if (auto* t = find<T>(sub)) return t;
  if (auto* s = c.as<Cmd::Sequence>())
    for (const auto& sub : s->cmds)
      if (auto* t = find<T>(sub)) return t;
  return nullptr;
}

// Gives each test a model with a home folder, a clock and a dialer of its own. The test moves time
// by changing `clock` and takes the network down through `dialer`; nothing waits for a real timer,
// as tests take the timer out of the command and fire it by hand.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's folder.
    home = fs::temp_directory_path() / ("korvane-flow-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    // The old value is copied before setenv, since the pointer from getenv may no longer hold it
    // afterwards.
    if (const char* h = std::getenv("HOME")) oldHome = h;
    ::setenv("HOME", home.c_str(), 1);
    // The lambda reads the member at each call, so adding to `clock` moves the model's time at
    // once. It is set before the model is created, so creation sees the test's time too.
    ui::setClock([this] { return clock; });
    m = ui::Model::create(ui::Options{(home / "ws").string(), "", "", std::nullopt});
    m.screen.width = 100;
    m.screen.height = 40;
    m.layout();
    m.conn.state = ui::ConnState::Offline;  // the first start has been answered
    dialer = std::make_shared<ProbeDialer>();
    // A doctor built here replaces the model's own, so the probes, the dialer and the clock all
    // come from the test, while the workspace stays the one the model was opened with.
    m.recovery.doctor = std::make_unique<core::Recovery>();
    m.recovery.doctor->workspace = m.opts.workspace;
    m.recovery.doctor->probes = {"probe:53"};
    m.recovery.doctor->dialer = dialer;
    // This clock is separate from `clock` above: moving the model's time does not move the
    // doctor's.
    m.recovery.doctor->clock = std::make_shared<core::FakeClock>();
  }
  void TearDown() override {
    // The installed lambda holds `this`, so it must be gone before the fixture is destroyed.
    ui::setClock(nullptr);
    ::unsetenv("KORVANE_RUNTIME_CMD");
    // An empty string here means HOME was unset or empty; both end as unset.
    if (oldHome.empty())
      ::unsetenv("HOME");
    else
      ::setenv("HOME", oldHome.c_str(), 1);
    // With an error code, a folder that cannot be removed does not make TearDown throw.
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // Reads the run the command started to its end, as the loop would.
  void drain(Cmd c) {
    // Each work() yields one message, and update answers it with the command that reads the next.
    // Timers in the command are passed over, so draining never starts a reconnection. A command
    // with no Fn in it ends the loop at once.
    while (const auto* fn = find<Cmd::Fn>(c)) {
      auto msg = fn->work();
      ASSERT_TRUE(msg.has_value());
      const bool last = std::holds_alternative<ui::RecoveryDoneMsg>(*msg);
      c = m.update(std::move(*msg));
      // The loop stops after the done message has been delivered, so the model has already handled
      // the end of the run when drain returns.
      if (last) break;
    }
  }

  // A start that failed arrives as a ready message with no bridge and an error in it.
  Cmd failStart(const std::string& why = "start the korvane runtime (x): not found") {
    return m.update(ui::Msg{ui::BridgeReadyMsg{nullptr, nullptr, core::Error{why, ENOENT}}});
  }
  // The error slot is empty, so this is an end without a reported cause; tests that need an exit
  // error build the event themselves.
  Cmd runtimeEnds() {
    return m.update(ui::Msg{ui::BridgeEventMsg{core::EventKind::Exit, {}, {}, {}, nullptr}});
  }
  Cmd key(const std::string& name, const std::string& text = "") {
    return m.update(ui::Msg{tui::KeyMsg{name, text}});
  }
  // Lines stay wrapped as drawn, so a long sentence may be split here; words() is the one to
  // search for those.
  std::string panel() const {
    return tui::stripEscapes(ui::renderRecoveryPanel(m.recovery.panel, m.screen.width, m.screen.height));
  }
  // The panel's words in order, with the border and line breaks gone, so a check can read a
  // sentence that the panel wrapped.
  std::string words() const {
    std::string out;
    const std::string drawn = panel();
    for (auto line : tui::splitLines(drawn)) {
      std::string l(line);
      // A border becomes a blank instead of vanishing, so text on its two sides cannot run
      // together. Each of these signs takes several bytes, hence the replacement by the string's
      // size.
      for (const char* border : {"│", "╭", "╮", "╰", "╯", "─"})
        for (std::size_t at; (at = l.find(border)) != std::string::npos;)
          l.replace(at, std::string(border).size(), " ");
      for (char ch : l) {
        // Runs of blanks shrink to one and leading blanks are dropped. "│ No usable │" followed by
        // "│ probe │" gives "No usable probe ", with a single blank left at the end.
        if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += ch;
      }
      if (!out.empty() && out.back() != ' ') out += ' ';
    }
    return out;
  }
  std::string lastEntry() const {
    return m.script->entries.empty() ? "" : m.script->entries.back()->body.str();
  }

  // A bridge to a runtime that writes every frame it gets to its standard error, so each
  // frame the surface sends comes back as a log event with its exact line.
  std::shared_ptr<core::Bridge> echoBridge() {
    ::setenv("KORVANE_RUNTIME_CMD",
             "/bin/sh\x1f-c\x1f"
             "exec cat >&2",
             1);
    // The variable set above stays set until TearDown, so the command applies to later starts in
    // the same test as well.
    auto b = core::Bridge::start({}, home.string());
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().text);
    // A failed start gives null after recording the failure, which is why callers assert on the
    // result before using it.
    return b ? *b : nullptr;
  }
  // Runs the frame writes of a command (in order) and returns the lines the runtime got.
  std::vector<std::string> sent(const Cmd& c, const std::shared_ptr<core::Bridge>& b) {
    // Every Fn in the command is run, so it should hold frame writes and nothing that waits for a
    // message. The added "shutdown" frame marks the end: cat does not stop by itself, and without
    // a marker the loop would wait for a line that never comes. The marker is taken off the queue
    // but not returned, so one bridge can be used for several calls.
    std::vector<const Cmd*> writes;
    collectWrites(c, writes);
    for (const auto* w : writes) EXPECT_FALSE(w->as<Cmd::Fn>()->work().has_value());
    // Frames go to the bridge's writer in order: one more sent after them comes back last.
    EXPECT_TRUE(b->send("shutdown").has_value());
    std::vector<std::string> lines;
    while (auto ev = b->events()->pop()) {
      if (ev->kind != core::EventKind::Log) continue;
      if (ev->text.find(R"("t":"shutdown")") != std::string::npos) break;
      lines.push_back(ev->text);
    }
    return lines;
  }
  // Keeps the order in which the commands are nested, and stores pointers into `c`, which must
  // outlive `out`.
  static void collectWrites(const Cmd& c, std::vector<const Cmd*>& out) {
    if (c.as<Cmd::Fn>()) out.push_back(&c);
    if (auto* b = c.as<Cmd::Batch>())
      for (const auto& sub : b->cmds) collectWrites(sub, out);
    if (auto* s = c.as<Cmd::Sequence>())
      for (const auto& sub : s->cmds) collectWrites(sub, out);
  }
  // The model as the runtime left it in the middle of a turn, panel open, ready to come back.
  void dropMidTurn(const std::string& prompt) {
    // The drop takes the newest history entry as the interrupted prompt, and only when the turn is
    // busy, so both must be set before the runtime ends. Entries from earlier table rows may stay,
    // as the last one counts.
    m.composer.history.push_back(prompt);
    m.turn.busy = true;
    drain(runtimeEnds());
  }

  fs::path home;
  std::string oldHome;
  // Starts well away from TimePoint{}, because a zero time in nextRetry means that no attempt is
  // planned.
  ui::TimePoint clock = ui::TimePoint{} + 1000h;
  // Shared with the doctor, so a test can change the network after SetUp.
  std::shared_ptr<ProbeDialer> dialer;
  ui::Model m;
};

TEST_F(Recovery, BackoffThenWaitingForTheUser) {
  // Attempt n waits n * n * 400 ms: the third gives 9 * 400 = 3600 ms, which the hint writes as
  // "3.6s".
  const std::chrono::milliseconds delays[] = {400ms, 1600ms, 3600ms, 6400ms, 10000ms};
  const char* named[] = {"400ms", "1.6s", "3.6s", "6.4s", "10s"};
  m.conn.heard = true;  // a runtime answered before: no advice on choosing one
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    Cmd c = failStart();
    EXPECT_EQ(lastEntry(), "Could not start the runtime: start the korvane runtime (x): not found");
    EXPECT_EQ(m.conn.nextAttempt, i + 1);
    EXPECT_EQ(m.hint, std::string("Runtime dropped — diagnosing, next attempt in ") + named[i] + ".");
    EXPECT_EQ(m.recovery.panel.nextRetry, clock + delays[i]);
    const auto* timer = find<Cmd::After>(c);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->delay, delays[i]);
    ASSERT_NE(find<Cmd::Fn>(c), nullptr);  // the checks run alongside
    // drain works on a copy, so `timer`, which points into `c`, is still valid when it is fired
    // below.
    drain(c);
    // The timer fires: a new start, and a hint naming the attempt.
    Cmd start = m.update(timer->make(clock + delays[i]));
    // The due time is handed to the timer while `clock` stands still, so a start depends on the
    // message and not on the time having passed.
    EXPECT_TRUE(m.conn.connecting());
    EXPECT_EQ(m.hint, "Reconnecting to the runtime (attempt " + std::to_string(i + 1) + ")…");
    EXPECT_NE(start.as<Cmd::Fn>(), nullptr);
  }
  EXPECT_NE(panel().find("Troubleshooting (pass 5)"), std::string::npos);
  // Five attempts are the limit. The sixth failure returns an empty command, so there is neither a
  // timer nor another run of the checks, and the user has to act.
  Cmd sixth = failStart();
  EXPECT_TRUE(sixth.empty());
  EXPECT_TRUE(m.recovery.panel.needsOwner);
  EXPECT_EQ(m.recovery.panel.remedy, "Press r to run the checks again, or Ctrl+C to leave.");
  // The zero time is what removes the "Next attempt" line from the panel, as checked below.
  EXPECT_EQ(m.recovery.panel.nextRetry, ui::TimePoint{});
  EXPECT_EQ(m.hint, "The runtime is not reachable. Press r to retry, or Ctrl+C to leave.");
  const std::string p = panel();
  EXPECT_NE(p.find("⚠  Waiting for you"), std::string::npos) << p;
  EXPECT_NE(p.find("Automatic retrying is paused until this is cleared."), std::string::npos);
  EXPECT_EQ(p.find("Next attempt"), std::string::npos);
}

// A runtime that comes up and ends again before it proved itself keeps counting attempts, so
// one that crashes on every start backs off and ends with the panel waiting for the user.
TEST_F(Recovery, ARuntimeThatEndsOnEveryStartIsNotRetriedForever) {
  for (int drop = 1; drop <= 6; ++drop) {
    SCOPED_TRACE(drop);
    auto b = echoBridge();
    ASSERT_TRUE(b);
    m.update(ui::Msg{ui::BridgeReadyMsg{b, [] {}, std::nullopt}});
    // Being connected shows attempt 0, but the count from before the connection is kept. The next
    // end therefore continues with `drop` and does not begin again at 1.
    EXPECT_EQ(m.conn.nextAttempt, 0);
    Cmd c = runtimeEnds();
    EXPECT_EQ(m.conn.nextAttempt, drop);
    if (drop <= 5) {
      const auto* timer = find<Cmd::After>(c);
      ASSERT_NE(timer, nullptr);
      // The same schedule as for failed starts: the third drop waits 3 * 3 * 400 = 3600 ms.
      EXPECT_EQ(timer->delay, std::chrono::milliseconds(drop * drop * 400));
      drain(c);
    } else {
      EXPECT_TRUE(c.empty());
    }
  }
  EXPECT_TRUE(m.recovery.panel.needsOwner);
  EXPECT_NE(panel().find("⚠  Waiting for you"), std::string::npos) << panel();
}

TEST_F(Recovery, AProvenConnectionStartsTheAttemptsOver) {
  // Each case ends the runtime twice. The first end makes attempt 1; the second makes 2 if the
  // connection in between proved nothing, or 1 again if it finished a turn or stayed up for 30
  // seconds.
  struct Case {
    const char* name;
    std::function<void()> between;  // what happens while the second runtime is up
    int wantAttempt;                // after it ends
  } cases[] = {
      {"ends at once", [] {}, 2},
      {"finished a turn",
       [this] {
         core::Frame f;
         f.kind = core::FrameKind::TurnEnd;
         m.update(ui::Msg{ui::BridgeEventMsg{core::EventKind::Frame, f, {}, {}, nullptr}});
       },
       1},
      {"up for half a minute", [this] { clock += 30s; }, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The cases share one model, so the attempt shown and the count remembered across a connection
    // both have to go back to zero.
    m.recovery.panel.clear();
    m.conn.nextAttempt = 0;
    m.conn.attemptsBeforeConnect = 0;
    drain(runtimeEnds());
    ASSERT_EQ(m.conn.nextAttempt, 1);
    auto b = echoBridge();
    ASSERT_TRUE(b);
    m.update(ui::Msg{ui::BridgeReadyMsg{b, [] {}, std::nullopt}});
    tc.between();
    drain(runtimeEnds());
    EXPECT_EQ(m.conn.nextAttempt, tc.wantAttempt);
  }
}

TEST_F(Recovery, FirstDropOpensThePanel) {
  m.conn.heard = true;  // a runtime answered before: no advice on choosing one
  Cmd c = runtimeEnds();
  EXPECT_EQ(lastEntry(), "The runtime process ended.");
  EXPECT_TRUE(m.recovery.panel.active);
  EXPECT_FALSE(m.conn.connected());
  std::string p = panel();
  EXPECT_NE(p.find("⚠  Live stream interrupted"), std::string::npos);
  EXPECT_NE(p.find("  The live stream to the runtime stopped responding."), std::string::npos) << p;
  EXPECT_NE(p.find("Troubleshooting (pass 1)"), std::string::npos);
  EXPECT_NE(p.find("  starting…"), std::string::npos);
  EXPECT_NE(p.find("Next attempt in 0s"), std::string::npos);  // 0.4 s rounds down
  // Reading the run to its end fills in the rows; `p` is a copy of the earlier drawing and must be
  // taken again.
  drain(c);
  p = panel();
  EXPECT_NE(p.find("✔  Reconnected"), std::string::npos) << p;  // both checks passed, panel still open
  EXPECT_NE(p.find("✔ Network reachability"), std::string::npos);
  EXPECT_NE(p.find("✔ Live stream session"), std::string::npos);
  EXPECT_NE(p.find("No other session held the stream; this surface now owns it."), std::string::npos);
  // Passing checks do not close the panel. It stays until a runtime is back, as the bridge is
  // still missing.
  EXPECT_TRUE(m.recovery.panel.active);
  // No queue means no run is being read, which is what allows "r" to start another one.
  EXPECT_FALSE(m.recovery.runSteps);
}

TEST_F(Recovery, CauseAndInterruptedTurnAtTheDrop) {
  struct Case {
    const char* name;
    bool busy;
    std::vector<std::string> history;
    std::string exitErr;
    std::string wantCause;
    std::string wantPrompt;
  } cases[] = {
      {"idle, no error", false, {"old"}, "", "The live stream to the runtime stopped responding.", ""},
      {"mid-turn with an exit error",
       true,
       {"old", "fix it"},
       "  exit status 3\n",
       "exit status 3",
       "fix it"},
      {"busy without history", true, {}, "", "The live stream to the runtime stopped responding.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // begin ignores an open panel, so without clearing it the second case would still show the
    // first one's cause.
    m.recovery.panel.clear();
    m.conn.lastErr.clear();
    m.turn.busy = c.busy;
    m.composer.history = c.history;
    std::optional<core::Error> err;
    if (!c.exitErr.empty()) err = core::Error{c.exitErr, 0};
    // The exit error becomes the cause with its blanks and line break trimmed: "  exit status 3\n"
    // is shown as "exit status 3". Without an error the general sentence stands in.
    Cmd run = m.update(ui::Msg{ui::BridgeEventMsg{core::EventKind::Exit, {}, {}, err, nullptr}});
    EXPECT_EQ(m.recovery.panel.cause, c.wantCause);
    EXPECT_EQ(m.recovery.panel.resumePrompt, c.wantPrompt);
    // A turn can be continued only if its prompt is known, so a busy turn with an empty history
    // counts as nothing to resume.
    EXPECT_EQ(m.recovery.panel.resumeKnown, !c.wantPrompt.empty());
    EXPECT_FALSE(m.turn.busy);  // cleared after the capture
    drain(run);
  }
}

// A result takes the place of the checking row with its stage and attempt, even if another row has
// been added since. In the interleaved case, the session's first pass lands in its own row, ahead
// of the network's second. A second checking row for a stage replaces that stage's unfinished one,
// while finished rows stay.
TEST_F(Recovery, RecordTurnsCheckingRowsIntoResults) {
  using core::Stage, core::StageState;
  struct Row {
    core::Stage stage;
    core::StageState state;
    int attempt;
  };
  struct Case {
    const char* name;
    std::vector<core::Step> steps;
    std::vector<Row> want;
  } cases[] = {
      {"healthy run",
       {step(Stage::Network, StageState::Checking), step(Stage::Network, StageState::Passed),
        step(Stage::Session, StageState::Checking), step(Stage::Session, StageState::Passed)},
       {{Stage::Network, StageState::Passed, 1}, {Stage::Session, StageState::Passed, 1}}},
      {"second run adds its own rows",
       {step(Stage::Network, StageState::Checking), step(Stage::Network, StageState::Blocked),
        step(Stage::Network, StageState::Checking, 2), step(Stage::Network, StageState::Passed, 2),
        step(Stage::Session, StageState::Checking, 2), step(Stage::Session, StageState::Retrying, 2)},
       {{Stage::Network, StageState::Blocked, 1},
        {Stage::Network, StageState::Passed, 2},
        {Stage::Session, StageState::Retrying, 2}}},
      {"a newer checking row replaces an unfinished one",
       {step(Stage::Network, StageState::Checking), step(Stage::Network, StageState::Checking, 2)},
       {{Stage::Network, StageState::Checking, 2}}},
      {"interleaved runs: each result shows once",
       {step(Stage::Network, StageState::Checking), step(Stage::Network, StageState::Passed),
        step(Stage::Session, StageState::Checking), step(Stage::Network, StageState::Checking, 2),
        step(Stage::Session, StageState::Passed), step(Stage::Network, StageState::Passed, 2)},
       {{Stage::Network, StageState::Passed, 1},
        {Stage::Session, StageState::Passed, 1},
        {Stage::Network, StageState::Passed, 2}}},
      {"a result without a checking row is appended after another stage",
       {step(Stage::Network, StageState::Passed), step(Stage::Session, StageState::Retrying)},
       {{Stage::Network, StageState::Passed, 1}, {Stage::Session, StageState::Retrying, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::RecoveryState st;
    st.begin("x", "", false);
    for (const auto& s : c.steps) st.record(s);
    ASSERT_EQ(st.steps.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(st.steps[i].stage, c.want[i].stage);
      EXPECT_EQ(st.steps[i].state, c.want[i].state);
      EXPECT_EQ(st.steps[i].attempt, c.want[i].attempt);
    }
    // The pass number follows the step recorded last, whichever stage it belongs to.
    EXPECT_EQ(st.attempt, c.steps.back().attempt);
  }
}

TEST_F(Recovery, RecordTracksWhatTheUserMustDo) {
  ui::RecoveryState st;
  st.begin("x", "", false);
  // A planned retry is set first so the blocked step can be seen to cancel it.
  st.nextRetry = clock + 3s;
  st.record(step(core::Stage::Network, core::StageState::Checking));
  st.record(step(core::Stage::Network, core::StageState::Blocked, 1, "Fix the network."));
  EXPECT_TRUE(st.needsOwner);
  EXPECT_EQ(st.remedy, "Fix the network.");
  EXPECT_EQ(st.blocked, core::Stage::Network);
  EXPECT_EQ(st.nextRetry, ui::TimePoint{});
  st.record(step(core::Stage::Network, core::StageState::Passed, 2));
  EXPECT_TRUE(st.needsOwner);  // a pass changes none of it
  // An automatic retry takes the matter out of the user's hands again, so it clears the flag and
  // replaces both the remedy and the blocked stage.
  st.record(step(core::Stage::Session, core::StageState::Retrying, 2, "Retrying automatically."));
  EXPECT_FALSE(st.needsOwner);
  EXPECT_EQ(st.remedy, "Retrying automatically.");
  EXPECT_EQ(st.blocked, core::Stage::Session);
  // begin does nothing while the panel is open.
  st.begin("other", "p", true);
  EXPECT_EQ(st.cause, "x");
  // The blocked result filled the checking row. The pass for attempt 2 had no checking row and
  // took over that network row, and the session result added the second.
  EXPECT_EQ(st.steps.size(), 2u);
}

TEST_F(Recovery, KeysWithoutAQuestion) {
  Cmd c = runtimeEnds();
  // "r" while the run is being read only says so.
  key("r", "r");
  EXPECT_EQ(m.hint, "The checks are already running.");
  drain(c);
  // "esc" leaves the panel open; other keys do nothing.
  key("esc");
  EXPECT_EQ(m.hint, "The stream is down. [r] retries, Ctrl+C leaves.");
  EXPECT_TRUE(m.recovery.panel.active);
  // A marker text: if either key set a hint, it would be overwritten.
  m.hint = "unchanged";
  EXPECT_TRUE(key("x", "x").empty());
  EXPECT_TRUE(key("enter").empty());
  EXPECT_EQ(m.hint, "unchanged");
  // "R" with no run being read: a new run and a reconnection in 0.4 s, attempt 1.
  m.conn.nextAttempt = 6;
  m.recovery.panel.needsOwner = true;
  m.recovery.panel.remedy = "Press r";
  Cmd retry = key("R", "R");
  EXPECT_FALSE(m.recovery.panel.needsOwner);
  EXPECT_EQ(m.recovery.panel.remedy, "");
  EXPECT_EQ(m.conn.nextAttempt, 0);
  EXPECT_EQ(m.recovery.panel.nextRetry, clock + 400ms);
  const auto* timer = find<Cmd::After>(retry);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->delay, 400ms);
  auto fired = timer->make(clock + 400ms);
  EXPECT_EQ(std::get<ui::ReconnectMsg>(fired).attempt, 1);
  // A set queue means a run is still being read, so the next "r" is turned down.
  EXPECT_TRUE(m.recovery.runSteps);
  key("r", "r");
  EXPECT_EQ(m.hint, "The checks are already running.");
  drain(retry);
  // The drop ran the checks once and "R" once more; the two refused presses added no pass.
  EXPECT_NE(panel().find("Troubleshooting (pass 2)"), std::string::npos) << panel();
}

TEST_F(Recovery, OnlyTheNewestReconnectionStartsARuntime) {
  Cmd first = runtimeEnds();
  const auto* oldTimer = find<Cmd::After>(first);
  ASSERT_NE(oldTimer, nullptr);
  // The run must be read to its end first, since "r" is refused while one is being read.
  drain(first);
  Cmd retry = key("r", "r");
  drain(retry);
  // The drop's timer was superseded by "r": firing it starts nothing.
  EXPECT_TRUE(m.update(oldTimer->make(clock + 400ms)).empty());
  EXPECT_FALSE(m.conn.connecting());
  const auto* timer = find<Cmd::After>(retry);
  ASSERT_NE(timer, nullptr);
  EXPECT_NE(m.update(timer->make(clock + 400ms)).as<Cmd::Fn>(), nullptr);
  EXPECT_TRUE(m.conn.connecting());
  // A second firing while that start is under way starts nothing either.
  EXPECT_TRUE(m.update(timer->make(clock + 400ms)).empty());
}

TEST_F(Recovery, ARunThatANewerOneReplacedStillReadsToItsEnd) {
  // Started directly, because "r" would not start a second run beside an unread one.
  Cmd first = m.runRecovery();
  auto firstSteps = m.recovery.runSteps;
  Cmd second = m.runRecovery();
  m.recovery.panel.begin("x", "", false);
  // Read the first run to its end: its reader stays on its own queues, and its end does not
  // close the reading of the newer run.
  drain(first);
  EXPECT_TRUE(m.recovery.runSteps);
  EXPECT_NE(m.recovery.runSteps, firstSteps);
  drain(second);
  EXPECT_FALSE(m.recovery.runSteps);
  // Both runs report a network and a session row. Their attempts differ, so neither run overwrites
  // the other's rows: 2 * 2 = 4.
  EXPECT_EQ(m.recovery.panel.steps.size(), 4u);  // one pair of rows per run
  EXPECT_TRUE(m.recovery.panel.allPassed());
}

TEST_F(Recovery, DrainDeliversStepsThenTheOutcome) {
  auto steps = std::make_shared<ui::StepQueue>(8);
  auto done = std::make_shared<ui::OutcomeQueue>(1);
  steps->push(step(core::Stage::Network, core::StageState::Checking));
  // The outcome is already waiting when the step is read. The step must still come first, or the
  // panel would finish before showing its last row. Closing the queues does not discard what they
  // hold.
  done->push(core::Outcome{true, core::Stage::Network, true});
  done->close();
  steps->close();
  auto msg = ui::drainRecovery(steps, done).as<Cmd::Fn>()->work();
  ASSERT_TRUE(std::holds_alternative<ui::RecoveryStepMsg>(*msg));
  msg = ui::drainRecovery(steps, done).as<Cmd::Fn>()->work();
  ASSERT_TRUE(std::holds_alternative<ui::RecoveryDoneMsg>(*msg));
  EXPECT_TRUE(std::get<ui::RecoveryDoneMsg>(*msg).outcome.claimed);
  // Both queues closed and empty: an all-zero outcome.
  msg = ui::drainRecovery(steps, done).as<Cmd::Fn>()->work();
  const auto& zero = std::get<ui::RecoveryDoneMsg>(*msg).outcome;
  EXPECT_FALSE(zero.ok);
  // Network is simply what a zeroed outcome contains here; it is not the result of a check.
  EXPECT_EQ(zero.blocked, core::Stage::Network);
  EXPECT_FALSE(zero.claimed);
}

TEST_F(Recovery, AClaimedSessionLetsTheTurnContinue) {
  m.recovery.panel.begin("x", "p", false);
  m.recovery.runSteps = std::make_shared<ui::StepQueue>(8);
  m.recovery.runDone = std::make_shared<ui::OutcomeQueue>(1);
  // The checks passed but the session was not claimed, so the runtime may not continue the turn by
  // itself. The prompt stays in the panel, and a later claimed outcome makes the turn resumable
  // again.
  m.handleRecoveryDone(core::Outcome{true, core::Stage::Network, false});
  EXPECT_FALSE(m.recovery.panel.resumeKnown);
  EXPECT_FALSE(m.recovery.runSteps);
  m.handleRecoveryDone(core::Outcome{true, core::Stage::Network, true});
  EXPECT_TRUE(m.recovery.panel.resumeKnown);
}

TEST_F(Recovery, RuntimeBackWithoutAnInterruptedTurn) {
  drain(runtimeEnds());
  auto b = echoBridge();
  ASSERT_TRUE(b);
  Cmd c = m.update(ui::Msg{ui::BridgeReadyMsg{b, [] {}, std::nullopt}});
  EXPECT_FALSE(m.recovery.panel.active);
  EXPECT_TRUE(m.conn.connected());
  EXPECT_EQ(m.conn.nextAttempt, 0);
  EXPECT_EQ(lastEntry(), "Stream restored.");
  EXPECT_EQ(m.hint, "Reconnected.");
  const auto lines = sent(c, b);
  // One line means hello alone: with no interrupted turn, nothing is sent again.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("t":"hello")"), std::string::npos) << lines[0];
}

TEST_F(Recovery, RuntimeBackContinuesTheInterruptedTurn) {
  // The text is trimmed before its kind is chosen. "  /retry now " becomes "/retry now", and the
  // slash now in front makes it a command and not a prompt.
  struct Case {
    const char* prompt;
    const char* kind;
    const char* want;
  } cases[] = {{"fix the build", "prompt", "fix the build"}, {"  /retry now ", "command", "/retry now"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.prompt);
    m.recovery.panel.clear();
    dropMidTurn(tc.prompt);
    EXPECT_NE(panel().find("The interrupted turn will continue on its own once the stream is back."),
              std::string::npos);
    auto b = echoBridge();
    ASSERT_TRUE(b);
    Cmd c = m.update(ui::Msg{ui::BridgeReadyMsg{b, [] {}, std::nullopt}});
    EXPECT_FALSE(m.recovery.panel.active);
    EXPECT_TRUE(m.turn.busy);
    EXPECT_EQ(m.turn.started, clock);
    EXPECT_EQ(lastEntry(), "Stream restored — continuing the interrupted turn.");
    EXPECT_EQ(m.hint, "Reconnected. Continuing where the turn left off.");
    const auto lines = sent(c, b);
    // Hello has to come before the resumed turn, and the frame order checks this.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("t":"hello")"), std::string::npos);
    const auto frame = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(frame["t"], tc.kind);
    EXPECT_EQ(frame["text"], tc.want);
    // This flag marks the frame as a continuation; a prompt sent again on a new session goes
    // without it.
    EXPECT_EQ(frame["resume"], true);
    b->kill();
  }
}

TEST_F(Recovery, RuntimeBackOnANewSessionAsksTheUser) {
  // The prompt is 9 + 200 = 209 characters long. The question quotes the first 119, which is
  // "refactor " and 110 x's, and adds an ellipsis; a resend must carry all 209.
  const std::string longPrompt = "refactor " + std::string(200, 'x');
  struct Case {
    const char* name;
    std::string keyName, keyText;
    bool closes;
    bool resent;
    std::string notice;
    std::string hint;
  } cases[] = {
      {"r resumes", "r", "r", true, true, "Re-running the interrupted turn on the new session.",
       "Re-sent the interrupted turn."},
      {"enter resumes", "enter", "", true, true, "Re-running the interrupted turn on the new session.",
       "Re-sent the interrupted turn."},
      {"n starts fresh", "n", "n", true, false, "Starting fresh — the interrupted turn was not resent.",
       "Reconnected on a new session. The composer is yours."},
      {"esc leaves it", "esc", "", true, false, "",
       "Left the interrupted turn alone. The composer is yours."},
      {"other keys wait", "x", "x", false, false, "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    m.recovery.panel.clear();
    dropMidTurn(longPrompt);
    m.recovery.panel.resumeKnown = false;  // the runtime will not have the turn's context
    auto b = echoBridge();
    ASSERT_TRUE(b);
    const std::size_t entriesBefore = m.script->entries.size();
    Cmd c = m.update(ui::Msg{ui::BridgeReadyMsg{b, [] {}, std::nullopt}});
    EXPECT_TRUE(m.recovery.panel.active);
    // The runtime is connected, but the turn stays idle until the user answers.
    EXPECT_FALSE(m.turn.busy);
    EXPECT_EQ(
        m.recovery.panel.askOwner,
        "The connection came back on a new session, so the runtime no longer has the context of the turn "
        "that was interrupted: " +
            longPrompt.substr(0, 119) + "…");
    EXPECT_EQ(m.script->entries.size(), entriesBefore);  // no "Stream restored" yet
    EXPECT_EQ(sent(c, b).size(), 1u);                    // hello only, no resume frame
    std::string p = panel();
    EXPECT_NE(p.find("Your call"), std::string::npos);
    EXPECT_NE(p.find("[r] resume the turn   [n] start fresh   [Esc] leave it"), std::string::npos);
    EXPECT_EQ(p.find("continue on its own"), std::string::npos);

    // Removes the hint from the reconnection, so the case that expects an empty hint shows that
    // its key set none.
    m.hint.clear();
    Cmd answer = key(tc.keyName, tc.keyText);
    EXPECT_EQ(m.recovery.panel.active, !tc.closes);
    EXPECT_EQ(m.hint, tc.hint);
    if (!tc.notice.empty()) {
      EXPECT_EQ(lastEntry(), tc.notice);
    }
    EXPECT_EQ(m.turn.busy, tc.resent);
    if (tc.resent) {
      const auto lines = sent(answer, b);
      ASSERT_EQ(lines.size(), 1u);
      const auto frame = nlohmann::json::parse(lines[0]);
      EXPECT_EQ(frame["t"], "prompt");
      EXPECT_EQ(frame["text"], longPrompt);
      // The new session has no context to continue from, so the turn goes out as an ordinary
      // prompt.
      EXPECT_FALSE(frame.contains("resume"));
    } else {
      EXPECT_TRUE(answer.empty());
    }
    b->kill();
  }
}

// Each case spoils one setting and expects a row that names the trouble and a remedy. For the
// endpoint, the port 99999 is above 65535, and the expected row shows the whole text in brackets
// as the host, followed by port 443.
TEST_F(Recovery, BadSettingsEndInARowWithDetailAndRemedy) {
  struct Case {
    const char* name;
    std::function<void(core::Recovery&)> setup;
    std::vector<std::string> want;
  } cases[] = {
      {"endpoint URL with garbage",
       [](core::Recovery& r) { r.streamHost = "wss://127.0.0.1:99999\x1b]0;pwn\x07/agent"; },
       {"↻ Live stream session",
        "The live stream endpoint ([127.0.0.1:99999]:443) did not accept a connection:",
        "Retrying automatically — the endpoint or the route to it is down."}},
      {"probe list with only malformed entries",
       [](core::Recovery& r) {
         ::setenv("KORVANE_PROBE_ADDRS", "nonsense, :53,[::1,host:0,host:99999", 1);
         // None of the entries is usable: one has no port, one no host, one an unclosed bracket,
         // and the last two have ports outside 1 to 65535. The probe list ends up empty, which
         // blocks the network check instead of passing it.
         r.probes = core::probeEndpoints();
         ::unsetenv("KORVANE_PROBE_ADDRS");
       },
       {"✖ Network reachability",
        "No internet path from this machine. No usable probe endpoint is configured",
        "Connect this machine to a working network, then press r to retry.", "⚠ Waiting for you"}},
      {"lock folder is a file",
       [this](core::Recovery&) {
         // With a plain file in the folder's place, the ownership record cannot be written. This
         // case comes last, so no later one needs the folder back.
         fs::remove_all(home / ".korvane");
         std::ofstream(home / ".korvane") << "not a folder";
       },
       {"↻ Live stream session", "Could not record session ownership:", "Retrying automatically."}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    m.recovery.panel.clear();
    // Puts back what an earlier case changed, before the setup spoils its one setting.
    m.conn.nextAttempt = 0;
    m.recovery.doctor->streamHost.clear();
    m.recovery.doctor->probes = {"probe:53"};
    tc.setup(*m.recovery.doctor);
    drain(runtimeEnds());
    const std::string p = words();
    for (const auto& w : tc.want) EXPECT_NE(p.find(w), std::string::npos) << w << "\n" << panel();
    // Looks at the drawing with its escapes still in, because panel() strips them and could hide a
    // bell character that came from the endpoint's text.
    EXPECT_EQ(ui::renderRecoveryPanel(m.recovery.panel, m.screen.width, m.screen.height).find('\x07'),
              std::string::npos);
  }
}

TEST_F(Recovery, TicksTurnTheSpinnerOnlyWhileOpen) {
  m.update(ui::Msg{ui::TickMsg{clock}});
  EXPECT_EQ(m.recovery.panel.spin, 0);
  m.recovery.panel.begin("x", "", false);
  // The clock does not move between the two ticks, so the spinner counts ticks and not time: two
  // ticks give 2.
  m.update(ui::Msg{ui::TickMsg{clock}});
  m.update(ui::Msg{ui::TickMsg{clock}});
  EXPECT_EQ(m.recovery.panel.spin, 2);
}

}  // namespace

namespace {

TEST_F(Recovery, ARuntimeThatEndedOfItsOwnDoingIsNotBlamedOnTheNetwork) {
  using core::EventKind;
  // Used for both the protocol error and the exit. The same error in both is what shows that the
  // bad line ended the runtime; in the crash case the two errors differ, and the failed network is
  // named as the cause.
  const core::Error tooLong{"reading runtime output: line longer than 4194304 bytes", 0};
  struct Case {
    const char* name;
    std::vector<ui::BridgeEventMsg> events;  // the last one ends the runtime
    std::vector<std::string> want, unwanted;
  } cases[] = {
      {"the bridge gave up on an over-long line",
       {{EventKind::ProtocolError, {}, {}, tooLong, nullptr}, {EventKind::Exit, {}, {}, tooLong, nullptr}},
       {"↻ Network reachability",
        "The runtime ended on a protocol problem, not a network one: reading runtime output: line longer "
        "than 4194304 bytes.",
        "The connectivity probes failed as well (connect: connection refused), which is not what ended it.",
        "Retrying automatically.", "⚠ Live stream interrupted"},
       {"No internet path", "Connect this machine", "Waiting for you"}},
      {"a clean exit of its own",
       {{EventKind::Exit, {}, {}, std::nullopt, nullptr}},
       {"↻ Network reachability", "The runtime exited by itself; the connection to it did not fail."},
       {"No internet path", "Waiting for you"}},
      {"a crash after a bad line",
       {{EventKind::ProtocolError, {}, "garbage", core::Error{"decode: not JSON", 0}, nullptr},
        {EventKind::Exit, {}, {}, core::Error{"signal: Killed", 0}, nullptr}},
       {"✖ Network reachability", "No internet path from this machine.", "⚠ Waiting for you"},
       {"protocol problem"}},
  };
  // The probes fail in all cases, so the difference between the rows comes from how the runtime
  // ended.
  dialer->networkUp = false;
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    m.recovery.panel.clear();
    m.conn.nextAttempt = 0;
    // Every case begins with a running connection, as the previous one ended with the runtime
    // gone.
    m.conn.state = ui::ConnState::Ready;
    Cmd last;
    // Only the command from the final event is kept, since the exit is what starts the checks.
    for (auto& ev : tc.events) last = m.update(ui::Msg{ev});
    drain(std::move(last));
    const std::string p = words();
    for (const auto& w : tc.want) EXPECT_NE(p.find(w), std::string::npos) << w << "\n" << panel();
    for (const auto& w : tc.unwanted) EXPECT_EQ(p.find(w), std::string::npos) << w << "\n" << panel();
  }
}

}  // namespace
