#include "core/bridge.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using core::Bridge;
using core::Event;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string shellCommand(const std::string& script) { return std::string("/bin/sh\x1f-c\x1f") + script; }

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/korvane-bridge-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::shared_ptr<Bridge> startScript(const std::string& script, std::stop_token ctx = {}) {
  const std::string cmd = shellCommand(script);
  ScopedEnv env("KORVANE_RUNTIME_CMD", &cmd);
  auto bridge = Bridge::start(ctx, "");
  EXPECT_TRUE(bridge.has_value()) << bridge.error().text;
  return bridge ? *bridge : nullptr;
}

std::vector<Event> drain(Bridge& b) {
  auto q = b.events();
  std::vector<Event> events;
  while (auto e = q->pop()) events.push_back(std::move(*e));
  return events;
}

std::vector<Event> ofKind(const std::vector<Event>& events, core::EventKind kind) {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::size_t openFds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Bridge, OutputBecomesEventsAndExitComesLast) {
  auto b = startScript(
      "printf '{\"t\":\"token\",\"text\":\"a\"}\\n\\n   \\t\\n'; "
      "printf 'Loading model weights...\\n'; "
      "printf 'warn one\\r\\r\\n  \\r\\n\\n  indented\\n' >&2; "
      "printf '{\"t\":\"token\",\"text\":\"b\"}\\r\\n{\"t\":\"token\",\"text\":\"c\"}'; "
      "exit 3");
  ASSERT_TRUE(b);
  const auto events = drain(*b);
  ASSERT_FALSE(events.empty());
  const Event& last = events.back();
  EXPECT_EQ(last.kind, core::EventKind::Exit);
  ASSERT_TRUE(last.err.has_value());
  EXPECT_EQ(last.err->text, "exit status 3");
  EXPECT_EQ(ofKind(events, core::EventKind::Exit).size(), 1u);

  // Tokens queued one after the other may come out merged; the line between "a" and "b" keeps
  // them apart.
  const auto frames = ofKind(events, core::EventKind::Frame);
  std::vector<std::string> texts;
  for (const Event& f : frames) texts.push_back(f.frame.text);
  if (texts.size() == 3) texts = {texts[0], texts[1] + texts[2]};
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "bc"}));  // a final line without "\n" counts

  const auto errors = ofKind(events, core::EventKind::ProtocolError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Loading model weights...");
  ASSERT_TRUE(errors[0].err.has_value());
  EXPECT_EQ(errors[0].err->text.rfind("not a frame: ", 0), 0u);

  const auto logs = ofKind(events, core::EventKind::Log);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].text, "warn one");
  EXPECT_EQ(logs[1].text, "  indented");

  EXPECT_TRUE(b->events()->finished());
}

TEST(Bridge, CleanExitHasNoError) {
  auto b = startScript("exit 0");
  ASSERT_TRUE(b);
  const auto events = drain(*b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, core::EventKind::Exit);
  EXPECT_FALSE(events[0].err.has_value());
}

TEST(Bridge, LineLimit) {
  // A token frame of exactly the limit, then one byte longer, then a frame that must not arrive.
  const std::string frameOf =
      "frame() { printf '{\"t\":\"token\",\"text\":\"'; head -c $(($1 - 23)) /dev/zero | tr '\\0' x; "
      "printf '\"}\\n'; }; ";
  auto b =
      startScript(frameOf + "frame 4194304; frame 4194305; printf '{\"t\":\"token\",\"text\":\"late\"}\\n'");
  ASSERT_TRUE(b);
  const auto events = drain(*b);
  const auto frames = ofKind(events, core::EventKind::Frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.text.size(), 4194304u - 23);
  const auto errors = ofKind(events, core::EventKind::ProtocolError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text.empty());
  ASSERT_TRUE(errors[0].err.has_value());
  EXPECT_EQ(errors[0].err->text, "reading runtime output: line longer than 4194304 bytes");
  EXPECT_EQ(events.back().kind, core::EventKind::Exit);
}

// A runtime that goes on living after an over-long line could never be heard again: it is
// ended, and its exit names the reason.
TEST(Bridge, ARuntimeThatCannotBeReadIsEnded) {
  auto b = startScript("head -c 4194400 /dev/zero | tr '\\0' x; echo; exec sleep 30");
  ASSERT_TRUE(b);
  const auto events = drain(*b);
  ASSERT_EQ(ofKind(events, core::EventKind::ProtocolError).size(), 1u);
  ASSERT_EQ(events.back().kind, core::EventKind::Exit);
  ASSERT_TRUE(events.back().err.has_value());
  EXPECT_EQ(events.back().err->text, "reading runtime output: line longer than 4194304 bytes");
}

TEST(Bridge, HostileOutputNeverStopsTheReader) {
  auto b = startScript(
      "printf '\\000\\000\\n{\"t\":\\n{\"t\":\"token\",\"text\":\"\\377\\376\"}\\n\\033]52;c;eA==\\007\\n'; "
      "printf '{\"t\":\"token\",\"text\":\"ok\"}\\n'");
  ASSERT_TRUE(b);
  const auto events = drain(*b);
  const auto frames = ofKind(events, core::EventKind::Frame);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame.text, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(frames[1].frame.text, "ok");
  const auto errors = ofKind(events, core::EventKind::ProtocolError);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].text, std::string("\0\0", 2));
  EXPECT_EQ(errors[2].text, "\x1b]52;c;eA==\x07");
}

TEST(Bridge, CloseWritesOneShutdownAndSendThenFails) {
  TempDir dir;
  const fs::path record = dir.path / "stdin";
  auto b = startScript("cat > '" + record.string() + "'");
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->send("prompt", {{"text", "hi <there>"}}).has_value());
  b->close();
  b->close();
  auto sent = b->send("cancel");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text, "the runtime connection is closed");
  const auto events = drain(*b);  // cat ends at end of input
  EXPECT_FALSE(events.back().err.has_value());
  EXPECT_EQ(readFile(record),
            "{\"t\":\"prompt\",\"text\":\"hi \\u003cthere\\u003e\",\"v\":1}\n{\"t\":\"shutdown\",\"v\":1}\n");
}

TEST(Bridge, KillAfterCloseEndsTheProcess) {
  auto b = startScript("exec sleep 1000");
  ASSERT_TRUE(b);
  b->close();
  b->kill();
  const auto events = drain(*b);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].err.has_value());
  EXPECT_EQ(events[0].err->text.rfind("signal: ", 0), 0u) << events[0].err->text;
}

TEST(Bridge, CancellingTheStartContextKillsTheProcess) {
  std::stop_source source;
  auto b = startScript("exec sleep 1000", source.get_token());
  ASSERT_TRUE(b);
  source.request_stop();
  const auto events = drain(*b);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].err.has_value());
  EXPECT_EQ(events[0].err->text.rfind("signal: ", 0), 0u);
}

TEST(Bridge, KillFreesASendStuckOnARuntimeThatNeverReads) {
  auto b = startScript("exec sleep 1000");
  ASSERT_TRUE(b);
  std::atomic<bool> done{false};
  core::Status result;
  std::thread sender([&] {
    result = b->send("prompt", {{"text", std::string(1 << 20, 'x')}});  // far more than a pipe holds
    done = true;
  });
  b->kill();  // must neither wait for the write lock nor leave the sender blocked
  sender.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(result.has_value());
  drain(*b);
}

// A pid file's process is gone (or a zombie nobody will reap: it is ours no more).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(stat, all)) return true;
  const auto close = all.rfind(')');
  return close != std::string::npos && all.compare(close + 2, 1, "Z") == 0;
}

// Waits (bounded) until `pid` is gone.
bool goneWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(10));  // nothing to wait on: another process's death
  }
  return true;
}

pid_t readPid(const fs::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// Quitting never waits on a send: Close makes a write stuck on a full pipe give up at once.
TEST(Bridge, CloseFreesASendStuckOnARuntimeThatNeverReads) {
  auto b = startScript("exec sleep 1000");
  ASSERT_TRUE(b);
  core::Status result;
  std::thread sender([&] { result = b->send("prompt", {{"text", std::string(1 << 20, 'x')}}); });
  b->close();
  sender.join();
  ASSERT_FALSE(result.has_value());  // whether the write had started or not
  EXPECT_TRUE(result.error().text.ends_with("the runtime connection is closed")) << result.error().text;
  auto later = b->send("cancel");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().text, "the runtime connection is closed");
  b->kill();
  drain(*b);
}

// Shutdown closes the input and gives the runtime its time to finish by itself; one that stays
// is killed with its group once the time is up.
TEST(Bridge, ShutdownWaitsForTheRuntimeThenKills) {
  TempDir dir;
  const fs::path saved = dir.path / "saved", child = dir.path / "child";
  struct Case {
    const char* name;
    std::string script;
    std::string exit;  // the exit's error, empty for a clean one
    bool saves;
  };
  const Case cases[] = {
      {"saves and exits", "cat >/dev/null; sleep 0.2; echo ok > '" + saved.string() + "'", "", true},
      {"stays",
       "trap '' TERM; sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > '" + child.string() +
           "'; exec sleep 1000 </dev/null",
       "signal: Killed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(saved);
    fs::remove(child);
    auto b = startScript(c.script);
    ASSERT_TRUE(b);
    const auto start = std::chrono::steady_clock::now();
    b->shutdown(std::chrono::milliseconds(1500));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    const auto events = drain(*b);
    ASSERT_EQ(events.back().kind, core::EventKind::Exit);
    EXPECT_EQ(events.back().err ? events.back().err->text : "", c.exit);
    EXPECT_EQ(fs::exists(saved), c.saves);
    if (!c.saves) {
      EXPECT_GE(took, std::chrono::milliseconds(1500));
      EXPECT_TRUE(goneWithin(readPid(child), std::chrono::seconds(10)));
    }
  }
}

// The end of the frame stream is the end of the runtime: one that closes its output and lives
// on is ended, and its exit says why.
TEST(Bridge, RuntimeThatClosesStdoutButKeepsRunningIsEnded) {
  auto b = startScript("exec 1>&-; echo still here >&2; exec sleep 1000");
  ASSERT_TRUE(b);
  const auto events = drain(*b);  // finishes only because the bridge ends the runtime
  ASSERT_EQ(ofKind(events, core::EventKind::Log).size(), 1u);
  EXPECT_EQ(ofKind(events, core::EventKind::Log)[0].text, "still here");
  ASSERT_EQ(events.back().kind, core::EventKind::Exit);
  ASSERT_TRUE(events.back().err.has_value());
  EXPECT_EQ(events.back().err->text, "the runtime closed its output");
  EXPECT_TRUE(b->events()->finished());
}

TEST(Bridge, DescendantsInTheGroupEndWithTheRuntime) {
  TempDir dir;
  const fs::path pidFile = dir.path / "child";
  struct Case {
    const char* name;
    std::string end;  // what the runtime does after leaving a child behind
    bool kill;
  };
  const Case cases[] = {{"exits by itself", "exit 3", false}, {"killed", "exec sleep 1000", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = startScript("sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile.string() +
                         "'; printf '{\"t\":\"ready\"}\\n'; " + c.end);
    ASSERT_TRUE(b);
    auto q = b->events();
    auto first = q->pop();  // the child is started by now
    ASSERT_TRUE(first.has_value());
    const pid_t child = readPid(pidFile);
    ASSERT_GT(child, 0);
    if (c.kill) b->kill();
    drain(*b);
    EXPECT_TRUE(goneWithin(child, std::chrono::seconds(10)));
  }
}

// A grandchild of its own session (out of the group's reach) keeps writing on the inherited
// pipes: the exit is reported anyway, with everything the runtime wrote, and the grandchild's
// later lines are not read.
TEST(Bridge, AChattyGrandchildDoesNotHideTheExit) {
  TempDir dir;
  const fs::path pidFile = dir.path / "grandchild";
  const fs::path chatter = dir.path / "chatter.sh";
  std::ofstream(chatter) << "echo $$ > '" << pidFile.string() << "'\n"
                         << "while :; do echo '{\"t\":\"notice\",\"text\":\"still here\"}'; echo noise >&2; "
                            "sleep 0.01; done\n";
  auto b = startScript("setsid sh '" + chatter.string() + "' & while [ ! -s '" + pidFile.string() +
                       "' ]; do sleep 0.01; done; printf '{\"t\":\"goodbye\"}\\n'; exit 3");
  ASSERT_TRUE(b);
  const auto start = std::chrono::steady_clock::now();
  const auto events = drain(*b);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(events.back().err.has_value());
  EXPECT_EQ(events.back().err->text, "exit status 3");
  bool goodbye = false;
  for (const Event& e : events)
    goodbye = goodbye || (e.kind == core::EventKind::Frame && e.frame.kind == core::FrameKind::Goodbye);
  EXPECT_TRUE(goodbye);
  // Its pipes are closed now: the grandchild's next write fails and ends it.
  const pid_t grandchild = readPid(pidFile);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(goneWithin(grandchild, std::chrono::seconds(10)));
}

TEST(Bridge, GrandchildHoldingThePipesDoesNotHideTheExit) {
  // The runtime leaves a background child that inherited stdout and stderr, then exits.
  auto b = startScript("sleep 5 & printf '{\"t\":\"goodbye\"}\\n'; exit 4");
  ASSERT_TRUE(b);
  const auto events = drain(*b);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().frame.kind, core::FrameKind::Goodbye);
  ASSERT_TRUE(events.back().err.has_value());
  EXPECT_EQ(events.back().err->text, "exit status 4");
}

TEST(Bridge, StartFailureNamesPython3) {
  TempDir empty;
  const std::string path = empty.path.string();
  ScopedEnv pathEnv("PATH", &path);
  ScopedEnv cmd("KORVANE_RUNTIME_CMD", nullptr);
  auto b = Bridge::start({}, empty.path.string());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().text, "start the korvane runtime (python3): executable file not found in $PATH");
}

TEST(Bridge, StartFailureForAMissingWorkspace) {
  const std::string cmd = shellCommand("exit 0");
  ScopedEnv env("KORVANE_RUNTIME_CMD", &cmd);
  auto b = Bridge::start({}, "/nonexistent/korvane/ws");
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().text.rfind("start the korvane runtime (/bin/sh): chdir /nonexistent/korvane/ws: ", 0),
            0u)
      << b.error().text;
}

TEST(Bridge, RuntimeSeesWorkspaceAndEnvironment) {
  TempDir ws;
  const std::string cmd = shellCommand(
      "printf '{\"t\":\"notice\",\"text\":\"%s|%s|%s\"}\\n' \"$(pwd)\" \"$KORVANE_BRIDGE\" "
      "\"$PYTHONUNBUFFERED\"");
  ScopedEnv env("KORVANE_RUNTIME_CMD", &cmd);
  const std::string clash = "0";
  ScopedEnv unbuffered("PYTHONUNBUFFERED", &clash);  // the bridge's own value wins
  auto b = Bridge::start({}, ws.path.string() + "//./");
  ASSERT_TRUE(b.has_value()) << b.error().text;
  const auto frames = ofKind(drain(**b), core::EventKind::Frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.text, fs::canonical(ws.path).string() + "|jsonl|1");
}

TEST(RuntimeArgv, Choices) {
  TempDir bin;
  const std::string binPath = bin.path.string();
  ScopedEnv pathEnv("PATH", &binPath);
  struct Case {
    const char* name;
    std::optional<std::string> cmd;
    bool korvaneOnPath;
    core::RuntimeCommand want;
  };
  const std::string korvane = (bin.path / "korvane").string();
  const Case cases[] = {
      {"split at the unit separator",
       "node\x1f"
       "agent.js",
       false,
       {"node", {"agent.js"}, {}}},
      {"empty pieces are kept", "run\x1f\x1f-x", false, {"run", {"", "-x"}, {}}},
      {"empty first piece falls back",
       "\x1fnode",
       false,
       {"python3", {"-m", "korvane", "--pipe"}, {"PYTHONPATH=/ws/src"}}},
      {"empty variable falls back",
       "",
       false,
       {"python3", {"-m", "korvane", "--pipe"}, {"PYTHONPATH=/ws/src"}}},
      {"korvane on the search path", std::nullopt, true, {korvane, {"--pipe"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("KORVANE_RUNTIME_CMD", c.cmd ? &*c.cmd : nullptr);
    if (c.korvaneOnPath) {
      std::ofstream(korvane) << "#!/bin/sh\n";
      fs::permissions(korvane, fs::perms::owner_all);
    }
    const auto got = core::runtimeArgv("/ws/");
    EXPECT_EQ(got.program, c.want.program);
    EXPECT_EQ(got.args, c.want.args);
    EXPECT_EQ(got.env, c.want.env);
    fs::remove(korvane);
  }
}

TEST(Bridge, StartKillCyclesLeakNothing) {
  const std::size_t before = openFds();
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    auto b = startScript("exec sleep 1000");
    ASSERT_TRUE(b);
    const pid_t pid = b->pid();
    if (i % 2 == 0) b->kill();  // odd rounds: dropping the bridge must do it
    auto q = b->events();
    b.reset();
    EXPECT_TRUE(q->closed());
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // reaped: no zombie of ours
    EXPECT_EQ(errno, ECHILD);
  }
  EXPECT_EQ(openFds(), before);
}

TEST(Bridge, FloodArrivesCompleteAndInOrder) {
  const int n = 20000;
  const std::string cmd =
      std::string(KORVANE_BIN_DIR) + "/korvane-demo-runtime\x1f--flood\x1f" + std::to_string(n);
  ScopedEnv env("KORVANE_RUNTIME_CMD", &cmd);
  auto started = Bridge::start({}, "");
  ASSERT_TRUE(started.has_value()) << started.error().text;
  auto b = *started;
  ASSERT_TRUE(b->send("hello", {{"surface", "test"}, {"version", "0"}}).has_value());
  auto q = b->events();
  std::string text, want;
  for (int i = 0; i < n; ++i) want += "t" + std::to_string(i) + " ";
  bool ended = false;
  while (auto e = q->pop()) {
    if (e->kind != core::EventKind::Frame) continue;
    if (e->frame.kind == core::FrameKind::Token) {
      text += e->frame.text;
    } else if (e->frame.kind == core::FrameKind::TurnEnd) {
      ended = true;
      b->close();
    }
  }
  EXPECT_TRUE(text == want) << text.size() << " bytes of " << want.size();
  EXPECT_TRUE(ended);
}

// Waits (bounded) until `done` holds, woken by the queue itself.
bool waitForQueue(core::EventQueue& q, const std::function<bool()>& done) {
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
  };
  auto wake = std::make_shared<Wake>();  // a producer may still be calling the notify function
  q.setNotify([wake] {
    std::lock_guard lock(wake->mu);
    wake->cv.notify_all();
  });
  std::unique_lock lock(wake->mu);
  const bool reached = wake->cv.wait_for(lock, std::chrono::seconds(20), done);
  lock.unlock();
  q.setNotify({});
  return reached;
}

// Waits (bounded) until `q` holds `n` events.
bool waitForSize(core::EventQueue& q, std::size_t n) {
  return waitForQueue(q, [&] { return q.size() >= n; });
}

// A consumer that stops reading for a while (a slow screen) loses nothing: tokens around an
// approval request all arrive, byte for byte (merged into fewer events), and the request with
// them.
TEST(Bridge, AStalledConsumerLosesNothing) {
  TempDir dir;
  const fs::path frames = dir.path / "frames";
  std::string before, after;
  {
    std::ofstream out(frames);
    auto token = [&](std::string& into, int i) {
      // Every seventh token carries an escaped "é", which arrives as two bytes of UTF-8.
      const bool accent = i % 7 == 0;
      out << "{\"t\":\"token\",\"text\":\"w" << i << (accent ? "\\u00e9" : "") << " \"}\n";
      into += "w" + std::to_string(i) + (accent ? "\xC3\xA9" : "") + " ";
    };
    for (int i = 0; i < 30000; ++i) token(before, i);
    out << "{\"t\":\"approval_request\",\"id\":\"a1\",\"name\":\"shell\"}\n";
    for (int i = 30000; i < 60000; ++i) token(after, i);
    out << "{\"t\":\"turn_end\",\"turns\":1}\n";
  }
  auto b = startScript("cat '" + frames.string() + "'");
  ASSERT_TRUE(b);
  auto q = b->events();
  ASSERT_TRUE(waitForQueue(*q, [&] { return q->closed(); }));   // everything read while nobody took any
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the stall itself, not a wait
  std::string got[2];
  int part = 0;
  std::vector<std::string> kinds;
  while (auto e = q->pop()) {
    if (e->kind != core::EventKind::Frame) {
      kinds.push_back(e->kind == core::EventKind::Exit ? "exit" : "other");
      continue;
    }
    if (e->frame.kind == core::FrameKind::Token) {
      got[part] += e->frame.text;
      continue;
    }
    kinds.push_back(std::string(core::frameKindName(e->frame.kind)));
    if (e->frame.kind == core::FrameKind::ApprovalRequest) part = 1;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"approval_request", "turn_end", "exit"}));
  EXPECT_TRUE(got[0] == before) << got[0].size() << " bytes of " << before.size();
  EXPECT_TRUE(got[1] == after) << got[1].size() << " bytes of " << after.size();
}

// Nobody reads the queue any more and the runtime floods it with events that cannot be merged:
// dropping the bridge still ends the runtime and returns.
TEST(Bridge, DroppingTheBridgeWithAFullQueueReturns) {
  auto b = startScript("yes '{\"t\":\"notice\",\"text\":\"x\"}'");
  ASSERT_TRUE(b);
  auto q = b->events();
  ASSERT_TRUE(waitForSize(*q, q->capacity()));
  const pid_t pid = b->pid();
  b.reset();
  EXPECT_TRUE(q->closed());
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // reaped
}

TEST(FoldEvent, Table) {
  auto frame = [](const char* kind, const char* text, const char* id = "") {
    Event e;
    e.frame.kind = *core::frameKindOf(kind);
    e.frame.text = text;
    e.frame.id = id;
    return e;
  };
  Event log{core::EventKind::Log, {}, "a", std::nullopt};
  Event big = frame("token", "");
  big.frame.text.assign(core::kFoldLimitBytes - 1, 'x');
  struct Case {
    const char* name;
    Event newest, next;
    bool folds;
    std::string text;  // of newest afterwards
  };
  const Case cases[] = {
      {"tokens join", frame("token", "ab"), frame("token", "c"), true, "abc"},
      // As the model shows two chunks: on lines of their own.
      {"chunks of one tool call join as lines", frame("tool_output", "x", "c1"),
       frame("tool_output", "y", "c1"), true, "x\ny"},
      {"a chunk's own line break is kept", frame("tool_output", "x\n", "c1"), frame("tool_output", "y", "c1"),
       true, "x\n\ny"},
      {"nothing joins an empty chunk", frame("tool_output", "", "c1"), frame("tool_output", "y", "c1"), false,
       ""},
      {"chunks of two tool calls stay apart", frame("tool_output", "x", "c1"),
       frame("tool_output", "y", "c2"), false, "x"},
      {"a token and a chunk stay apart", frame("token", "x"), frame("tool_output", "y"), false, "x"},
      {"other frames stay apart", frame("notice", "x"), frame("notice", "y"), false, "x"},
      {"logs stay apart", log, log, false, ""},
      {"up to the limit", big, frame("token", "y"), true, big.frame.text + "y"},
      {"not beyond it", big, frame("token", "yz"), false, big.frame.text},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::foldEvent(c.newest, c.next), c.folds);
    EXPECT_TRUE(c.newest.frame.text == c.text);
  }
}

TEST(EventQueue, FoldsIntoTheNewestOrWaitsAndNeverDrops) {
  // Even numbers fold into an even newest entry; odd ones never fold.
  core::BoundedQueue<int> q(2, [](int& newest, int& v) {
    if (newest % 2 != 0 || v % 2 != 0) return false;
    newest += v;
    return true;
  });
  EXPECT_TRUE(q.push(2));
  EXPECT_TRUE(q.push(4));  // not full: folds all the same, the consumer takes one entry
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.pop(), 6);
  EXPECT_EQ(q.folded(), 1u);

  EXPECT_TRUE(q.push(1));
  EXPECT_TRUE(q.push(2));
  EXPECT_TRUE(q.push(4));  // full: folds into 2
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.folded(), 2u);
  std::thread producer([&] { EXPECT_TRUE(q.push(3)); });  // full, cannot fold: waits for room
  EXPECT_EQ(q.pop(), 1);
  producer.join();
  EXPECT_EQ(q.pop(), 6);
  EXPECT_EQ(q.pop(), 3);
  EXPECT_EQ(q.size(), 0u);
}

TEST(EventQueue, StopWaitingAndCloseReleaseAWaitingProducer) {
  core::BoundedQueue<int> q(1);
  q.push(1);
  std::thread producer([&] { EXPECT_TRUE(q.push(2)); });
  q.stopWaiting();
  producer.join();
  EXPECT_TRUE(q.push(3));  // never waits again: beyond the capacity
  EXPECT_EQ(q.size(), 3u);

  core::BoundedQueue<int> closing(1);
  closing.push(1);
  std::thread late([&] { EXPECT_FALSE(closing.push(2)); });
  closing.close();
  late.join();
  EXPECT_FALSE(closing.push(9));
  EXPECT_FALSE(closing.finished());
  EXPECT_EQ(closing.pop(), 1);
  EXPECT_EQ(closing.pop(), std::nullopt);
  EXPECT_EQ(closing.tryPop(), std::nullopt);
  EXPECT_TRUE(closing.finished());
}

TEST(EventQueue, NotifiesAfterEveryPushAndClose) {
  core::BoundedQueue<int> q(16);
  q.push(1);
  std::atomic<int> calls{0};
  q.setNotify([&] { ++calls; });
  EXPECT_EQ(calls, 1);  // something was already waiting
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) q.push(i);
    q.close();
  });
  producer.join();
  EXPECT_EQ(calls, 12);
  int drained = 0;
  while (q.tryPop()) ++drained;
  EXPECT_EQ(drained, 11);
  EXPECT_TRUE(q.finished());
}

}  // namespace

namespace {

std::string demoCommand(const std::vector<std::string>& args) {
  std::string cmd = std::string(KORVANE_BIN_DIR) + "/korvane-demo-runtime";
  for (const std::string& a : args) cmd += "\x1f" + a;
  return cmd;
}

// Pops frames until one of `kind` arrives; returns the kinds seen on the way, that one included.
std::vector<std::string> framesUntil(core::EventQueue& q, const std::string& kind,
                                     core::Frame* last = nullptr) {
  std::vector<std::string> kinds;
  while (auto e = q.pop()) {
    if (e->kind != core::EventKind::Frame) continue;
    kinds.push_back(std::string(core::frameKindName(e->frame.kind)));
    if (kinds.back() == kind) {
      if (last) *last = e->frame;
      break;
    }
  }
  return kinds;
}

TEST(DemoRuntime, ScenarioRecordAndExitAfter) {
  TempDir dir;
  const fs::path scenario = dir.path / "scenario", record = dir.path / "record";
  std::ofstream(scenario)
      << "# greet, babble, then one token\nwait hello\n{\"t\":\"ready\",\"v\":1,\"route\":\"r/1\"}\n"
         "raw Loading...\nstderr careful\nwait prompt\n{\"t\":\"token\",\"text\":\"x\"}\n";
  const std::string cmd =
      demoCommand({"--scenario", scenario.string(), "--record", record.string(), "--exit-after", "4"});
  ScopedEnv env("KORVANE_RUNTIME_CMD", &cmd);
  auto b = Bridge::start({}, "");
  ASSERT_TRUE(b.has_value()) << b.error().text;
  ASSERT_TRUE((*b)->send("hello").has_value());
  ASSERT_TRUE((*b)->send("cancel").has_value());  // ignored while the scenario waits for a prompt
  ASSERT_TRUE((*b)->send("prompt", {{"text", "go"}}).has_value());
  ASSERT_TRUE((*b)->send("request_list", {{"what", "models"}}).has_value());  // the 4th frame: then exit 1
  const auto events = drain(**b);
  std::vector<std::string> got;
  for (const Event& e : events) {
    if (e.kind == core::EventKind::Frame)
      got.push_back("frame " + std::string(core::frameKindName(e.frame.kind)));
    else if (e.kind == core::EventKind::Log)
      got.push_back("log " + e.text);
    else if (e.kind == core::EventKind::ProtocolError)
      got.push_back("bad " + e.text);
    else
      got.push_back("exit " + (e.err ? e.err->text : std::string()));
  }
  // Standard error is read separately, so its line may land anywhere before the exit.
  auto log = std::find(got.begin(), got.end(), "log careful");
  ASSERT_NE(log, got.end());
  got.erase(log);
  EXPECT_EQ(got, (std::vector<std::string>{"frame ready", "bad Loading...", "frame token", "frame list",
                                           "exit exit status 1"}));
  EXPECT_EQ(
      readFile(record),
      "{\"t\":\"hello\",\"v\":1}\n{\"t\":\"cancel\",\"v\":1}\n{\"t\":\"prompt\",\"text\":\"go\",\"v\":1}\n"
      "{\"t\":\"request_list\",\"v\":1,\"what\":\"models\"}\n");
}

TEST(DemoRuntime, ATurnWithApprovalThenACancelledTurn) {
  const std::string cmd = demoCommand({"--delay-ms", "0", "--seed", "7"});
  ScopedEnv env("KORVANE_RUNTIME_CMD", &cmd);
  auto b = Bridge::start({}, "");
  ASSERT_TRUE(b.has_value()) << b.error().text;
  auto q = (*b)->events();
  ASSERT_TRUE((*b)->send("hello").has_value());
  core::Frame frame;
  EXPECT_EQ(framesUntil(*q, "ready", &frame), std::vector<std::string>{"ready"});
  EXPECT_FALSE(frame.commands.empty());

  ASSERT_TRUE((*b)->send("prompt", {{"text", "fix the login bug"}}).has_value());
  auto kinds = framesUntil(*q, "approval_request", &frame);
  EXPECT_EQ(kinds.front(), "turn_start");
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "plan"), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "tool_output"), kinds.end());
  ASSERT_TRUE((*b)->send("request_list", {{"what", "sessions"}}).has_value());  // answered mid-turn
  ASSERT_TRUE((*b)->send("approval_reply", {{"id", frame.id}, {"approved", true}}).has_value());
  kinds = framesUntil(*q, "turn_end", &frame);
  for (const char* want : {"list", "diff", "file_changed", "test", "usage", "token"}) {
    SCOPED_TRACE(want);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), want), kinds.end());
  }
  EXPECT_FALSE(frame.cancelled);
  EXPECT_EQ(frame.turns, 1);
  EXPECT_EQ(frame.filesChanged.size(), 1u);

  ASSERT_TRUE((*b)->send("prompt", {{"text", "and again"}}).has_value());
  framesUntil(*q, "approval_request", &frame);
  ASSERT_TRUE((*b)->send("cancel").has_value());
  framesUntil(*q, "turn_end", &frame);
  EXPECT_TRUE(frame.cancelled);
  EXPECT_TRUE(frame.filesChanged.empty());

  ASSERT_TRUE((*b)->send("shutdown").has_value());
  EXPECT_EQ(framesUntil(*q, "goodbye"), std::vector<std::string>{"goodbye"});
  const auto rest = drain(**b);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_FALSE(rest[0].err.has_value());  // "shutdown" ends it with status 0
}

}  // namespace

namespace {

// Posting never waits for the runtime; a posted frame that cannot be written comes back as an
// event naming whether it started a turn, while one dropped by a kill is no news.
TEST(Bridge, PostedFramesReportFailuresThroughTheQueue) {
  // Says so once its input is closed, so the write surely fails.
  auto deaf = startScript("exec 0<&-; printf '{\"t\":\"token\",\"text\":\"closed\"}\\n'; exec sleep 1000");
  ASSERT_TRUE(deaf);
  auto q = deaf->events();
  auto said = q->pop();
  ASSERT_TRUE(said.has_value());
  ASSERT_EQ(said->frame.text, "closed");
  ASSERT_TRUE(deaf->post("prompt", {{"text", "go"}}, true).has_value());
  auto failure = q->pop();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, core::EventKind::ProtocolError);
  EXPECT_TRUE(failure->turnNotSent);
  ASSERT_TRUE(failure->err.has_value());
  EXPECT_EQ(failure->err->text.rfind("send prompt: ", 0), 0u) << failure->err->text;
  deaf->kill();
  drain(*deaf);

  auto stuck = startScript("exec sleep 1000");
  ASSERT_TRUE(stuck);
  ASSERT_TRUE(stuck->post("prompt", {{"text", std::string(1 << 20, 'x')}}, true).has_value());
  ASSERT_TRUE(stuck->post("cancel").has_value());
  stuck->kill();
  EXPECT_TRUE(ofKind(drain(*stuck), core::EventKind::ProtocolError).empty());
  auto later = stuck->post("cancel");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().text, "the runtime connection is closed");
}

}  // namespace
