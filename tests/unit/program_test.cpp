/*
 * Runs the terminal event loop against pseudo-terminals and small apps, with the test in the role
 * of the user. Pty feeds bytes in and collects what is drawn on a reader thread, Running drives
 * the program on a second thread, and the app records what reached it. A typical test sets the
 * app's hooks, starts Running, waits for a log entry or some output, types "q" and joins. State
 * shared while the loop runs is atomic or behind a mutex, and plain fields are read after the
 * join. Running is declared last so that it is destroyed, and its thread joined, while the app and
 * the terminal still exist.
 */
#include "tui/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace tui {
namespace {

using namespace std::chrono_literals;

// Waits until pred() holds. The limit only guards against a hang: under sanitizers on a busy
// machine a flood of messages takes many times what it takes on an idle one.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 60s) {
  // The condition is polled from the test's thread about every millisecond, so whatever it reads
  // from the loop must be atomic or locked. After each sleep it is tried again before the time is
  // looked at.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A pseudo-terminal whose output is collected by a reader thread.
class Pty {
 public:
  Pty(int w = 40, int h = 10) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(w);
    ws.ws_row = static_cast<unsigned short>(h);
    // A constructor returns no value and has no result to report, and nothing below works without
    // the two descriptors, so failure ends the test run at once.
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) std::abort();
    ::tcgetattr(slave, &original);
    // Output has to be drained all the time: a pseudo-terminal buffers only a limited amount, and
    // once it is full the program's own writes would block.
    reader = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lock(mu);
        out.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~Pty() {
    ::close(slave);
    // The order matters. With the slave closed, the pending read on the master fails and the
    // thread returns. The master is closed after the join, so the thread does not read from a
    // descriptor number that has been closed or reused.
    reader.join();
    ::close(master);
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void resize(int w, int h) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(w);
    ws.ws_row = static_cast<unsigned short>(h);
    ::ioctl(master, TIOCSWINSZ, &ws);
  }
  std::string output() {
    std::lock_guard lock(mu);
    return out;
  }
  // Searches everything written since the start, so text that was drawn earlier satisfies it at
  // once. Tests that need a second drawing compare the first and last positions instead.
  bool outputHas(std::string_view s) {
    return waitFor([&] { return output().find(s) != std::string::npos; });
  }

  int master = -1, slave = -1;
  struct termios original {};

 private:
  std::thread reader;
  std::mutex mu;
  std::string out;
};

using Msg =
    std::variant<KeyMsg, MouseMsg, PasteMsg, WindowSizeMsg, BackgroundColorMsg, SignalMsg, std::string, int>;
using C = Cmd<Msg>;

std::string describe(const Msg& m) {
  if (auto* k = std::get_if<KeyMsg>(&m)) return "key:" + k->name;
  if (auto* s = std::get_if<WindowSizeMsg>(&m))
    return "size:" + std::to_string(s->width) + "x" + std::to_string(s->height);
  if (auto* s = std::get_if<std::string>(&m)) return "s:" + *s;
  if (auto* i = std::get_if<int>(&m)) return "i:" + std::to_string(*i);
  if (auto* s = std::get_if<SignalMsg>(&m)) return "signal:" + std::to_string(s->signal);
  if (auto* b = std::get_if<BackgroundColorMsg>(&m))
    return "bg:" + std::to_string(b->r) + "," + std::to_string(b->g) + "," + std::to_string(b->b);
  if (auto* p = std::get_if<PasteMsg>(&m)) return "paste:" + p->text;
  return "mouse";
}

// An app whose behaviour each test sets; it logs every message it sees. Quits on key "q".
struct TestApp {
  using Msg = tui::Msg;
  std::function<C()> onInit = [] { return C::none(); };
  std::function<C(const Msg&)> onUpdate = [](const Msg&) { return C::none(); };
  std::string content = "hello";
  std::optional<Cursor> cursor;

  C init() { return onInit(); }
  // Logs first, then decides, so "key:q" is in the log although onUpdate is not called for it. The
  // lock is released before the hook runs; the mutex is not recursive, and a hook that called
  // seen() would otherwise deadlock.
  C update(Msg&& m) {
    {
      std::lock_guard lock(mu);
      log.push_back(describe(m));
    }
    if (auto* k = std::get_if<KeyMsg>(&m); k && k->name == "q") return C::quit();
    return onUpdate(m);
  }
  View view() {
    View v;
    v.content = content;
    v.windowTitle = "probe";
    v.cursor = cursor;
    return v;
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return log;
  }
  bool saw(const std::string& entry) {
    return waitFor([&] {
      auto l = seen();
      return std::find(l.begin(), l.end(), entry) != l.end();
    });
  }

  std::mutex mu;
  std::vector<std::string> log;
};

// Runs a program on its own thread.
template <class App>
struct Running {
  // The thread starts in the constructor's body, when every member has been initialised. Started
  // from the initialiser list, it could write result or finished before they were constructed,
  // since both are declared after it.
  Running(App& app, ProgramOptions opts) : program(app, opts) {
    thread = std::thread([this] {
      result = program.run();
      finished = true;
    });
  }
  // Covers tests that leave early on a failed assertion: destroying a std::thread that is still
  // joinable would terminate the whole process.
  ~Running() {
    if (thread.joinable()) thread.join();
  }
  // Waits on the flag first because std::thread::join has no time limit. Read result only after
  // this returns true, since the loop's thread writes it without a lock.
  bool join() {
    if (!waitFor([&] { return finished.load(); })) return false;
    thread.join();
    return true;
  }
  Program<App> program;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::expected<void, std::string> result;
};

// The last bytes the program writes: normal screen, window title restored.
constexpr std::string_view kResetEnd = "\x1b[?1049l\x1b[23;0t";

// Input and output are the same terminal, and the colour profile is fixed here instead of
// depending on the environment the tests run in.
ProgramOptions on(const Pty& pty) {
  ProgramOptions o;
  o.inFd = pty.slave;
  o.outFd = pty.slave;
  o.colorProfile = ColorProfile::TrueColor;
  return o;
}

TEST(Program, NotATerminalIsAClearError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TestApp app;
  Program<TestApp> p(app, ProgramOptions{.inFd = fds[0], .outFd = fds[1]});
  auto r = p.run();
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not a terminal: standard input must be a terminal");
  // The refusal has to come before the app is involved: no message, not even the window size, may
  // have been delivered.
  EXPECT_TRUE(app.seen().empty());
}

TEST(Program, StartsDrawsTakesKeysAndRestoresTheTerminal) {
  Pty pty(40, 10);
  TestApp app;
  app.onInit = [] {
    return C::batch({C::fn([] { return std::optional<Msg>(std::string("work")); }), C::none()});
  };
  // Cursor positions count from 0 with the column first, while the terminal's sequence counts from
  // 1 with the row first. Column 2, row 3 therefore appears below as "4;3H".
  app.cursor = Cursor{2, 3};
  Running run(app, on(pty));
  ASSERT_TRUE(app.saw("size:40x10"));
  ASSERT_TRUE(app.saw("s:work"));
  ASSERT_TRUE(pty.outputHas("hello"));
  pty.type("a");
  ASSERT_TRUE(app.saw("key:a"));
  pty.type("q");
  ASSERT_TRUE(run.join());
  EXPECT_TRUE(run.result) << run.result.error();

  ASSERT_TRUE(pty.outputHas(kResetEnd));
  const std::string out = pty.output();
  EXPECT_NE(out.find("\x1b[?2004h"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?u"), std::string::npos);  // keyboard-protocol query
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(out.find("\x1b]2;probe\x07"), std::string::npos);
  EXPECT_NE(out.find("\x1b[4;3H\x1b[?25h"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[<u"), std::string::npos);  // nothing pushed, nothing popped
  // Cuts the output at the last end of a frame followed by switching the mouse off, so the checks
  // below look at the shutdown and cannot be satisfied by bytes from the start.
  const std::string_view tail(std::string_view(out).substr(out.rfind("\x1b[?2026l\x1b[?1002l")));
  EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?2004l"), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos);
  struct termios now {};
  ::tcgetattr(pty.slave, &now);
  // Comparing the flags with those saved before the start shows that raw mode was undone, which
  // the output bytes alone cannot tell.
  EXPECT_EQ(now.c_lflag, pty.original.c_lflag);
  EXPECT_EQ(now.c_iflag, pty.original.c_iflag);
  EXPECT_EQ(now.c_oflag, pty.original.c_oflag);
  std::vector<std::string> want = {"size:40x10", "s:work", "key:a", "key:q"};  // size comes right after init
  EXPECT_EQ(app.seen(), want);
}

TEST(Program, LoneEscapeResolvesWithoutAnotherKeyAndPasteIsOneMessage) {
  Pty pty;
  TestApp app;
  Running run(app, on(pty));
  ASSERT_TRUE(app.saw("size:40x10"));
  pty.type("\x1b");  // nothing follows: the loop must wake for the reader's deadline
  ASSERT_TRUE(app.saw("key:esc"));
  // The two markers enclose a bracketed paste. Its line break must not turn into an Enter key, and
  // the CRLF pair arrives as a single newline.
  pty.type("\x1b[200~two\r\nlines\x1b[201~");
  ASSERT_TRUE(app.saw("paste:two\nlines"));
  pty.type("q");
  ASSERT_TRUE(run.join());
}

TEST(Program, KeyboardProtocolReplyIsConsumedAndPoppedAtExit) {
  Pty pty;
  TestApp app;
  Running run(app, on(pty));
  ASSERT_TRUE(app.saw("size:40x10"));
  // This is a terminal's answer to the query sent at startup. It makes the program push its
  // keyboard flags, and the exact log at the end shows that the answer did not reach the app as a
  // key.
  pty.type("\x1b[?1u");
  ASSERT_TRUE(pty.outputHas("\x1b[>1u"));
  pty.type("q");
  ASSERT_TRUE(run.join());
  ASSERT_TRUE(pty.outputHas(kResetEnd));
  const std::string out = pty.output();
  const std::size_t pop = out.rfind("\x1b[<u");
  ASSERT_NE(pop, std::string::npos);
  EXPECT_LT(pop, out.rfind("\x1b[?1049l"));  // the flags belong to the alternate screen
  EXPECT_EQ(app.seen(), (std::vector<std::string>{"size:40x10", "key:q"}));
}

TEST(Program, SequenceRunsInOrderAndBatchRunsTogether) {
  Pty pty;
  TestApp app;
  std::atomic<bool> firstDelivered{false};
  std::atomic<bool> secondStartedEarly{false};
  app.onInit = [&] {
    return C::sequence({
        C::fn([] {
          std::this_thread::sleep_for(20ms);  // a slow first step must still come first
          return std::optional<Msg>(std::string("1"));
        }),
        C::fn([&] {
          // The flag is set in update(), so this tests more than the first step having finished:
          // its message must have been handled before the second step starts.
          if (!firstDelivered) secondStartedEarly = true;
          return std::optional<Msg>(std::string("2"));
        }),
        C::fn([] { return std::optional<Msg>(); }),  // no message: the sequence goes on
        C::after(1ms, [](auto) { return Msg(std::string("3")); }),
        C::batch({C::fn([] { return std::optional<Msg>(std::string("4a")); }),
                  C::after(2ms, [](auto) { return Msg(std::string("4b")); })}),
        C::fn([] { return std::optional<Msg>(std::string("5")); }),
    });
  };
  app.onUpdate = [&](const Msg& m) {
    if (auto* s = std::get_if<std::string>(&m); s && *s == "1") firstDelivered = true;
    if (auto* s = std::get_if<std::string>(&m); s && *s == "5") return C::quit();
    return C::none();
  };
  Running run(app, on(pty));
  ASSERT_TRUE(run.join());
  EXPECT_FALSE(secondStartedEarly);
  std::vector<std::string> strings;
  for (const std::string& e : app.seen())
    if (e.starts_with("s:")) strings.push_back(e);
  // The six are 1, 2, 3, 4a, 4b and 5. The two from the batch may arrive in either order, so
  // positions 3 and 4 are not compared, but both must be in before 5.
  ASSERT_EQ(strings.size(), 6u);
  EXPECT_EQ(strings[0], "s:1");
  EXPECT_EQ(strings[1], "s:2");
  EXPECT_EQ(strings[2], "s:3");
  EXPECT_EQ(strings[5], "s:5");
}

TEST(Program, TimersFireInDeadlineOrder) {
  Pty pty;
  TestApp app;
  app.onInit = [] {
    // The timers are given in the order 30, 10, 20 ms and carry 3, 1, 2, so delivery in the order
    // of creation would show up as a wrong log.
    return C::batch({C::after(30ms, [](auto) { return Msg(3); }), C::after(10ms, [](auto) { return Msg(1); }),
                     C::after(20ms, [](auto) { return Msg(2); })});
  };
  app.onUpdate = [](const Msg& m) {
    return std::get_if<int>(&m) && std::get<int>(m) == 3 ? C::quit() : C::none();
  };
  Running run(app, on(pty));
  ASSERT_TRUE(run.join());
  EXPECT_EQ(app.seen(), (std::vector<std::string>{"size:40x10", "i:1", "i:2", "i:3"}));
}

// A queue like the ones the app's producers use: push from any thread, wake the loop.
class Queue {
 public:
  // The item is stored before the loop is woken, so the wake-up finds it. The callback is copied
  // and then called without the lock, because one that led back into tryPop() or subscribe() would
  // deadlock on this mutex.
  void push(int v) {
    std::function<void()> w;
    {
      std::lock_guard lock(mu_);
      items_.push_back(v);
      w = wake_;
    }
    if (w) w();
  }
  std::optional<Msg> tryPop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    int v = items_.front();
    items_.pop_front();
    return Msg(v);
  }
  void subscribe(std::function<void()> w) {
    std::lock_guard lock(mu_);
    wake_ = std::move(w);
  }
  // Each command delivers one message, so an app that wants the next has to return receive() again
  // from its update. The first callback polls, and the second registers how to be woken when the
  // queue is empty.
  C receive() {
    return C::receive([this] { return tryPop(); },
                      [this](std::function<void()> w) { subscribe(std::move(w)); });
  }

 private:
  std::mutex mu_;
  std::deque<int> items_;
  std::function<void()> wake_;
};

TEST(Program, ReceiveDeliversAFloodInOrderWithoutLoss) {
  Pty pty;
  TestApp app;
  Queue q;
  constexpr int kCount = 100000;
  int next = 0;
  bool inOrder = true;
  app.onInit = [&] { return q.receive(); };
  app.onUpdate = [&](const Msg& m) {
    if (auto* i = std::get_if<int>(&m)) {
      // Once a number is out of place the flag stays false, so a later match cannot hide it. Loss
      // shows here too: if 7 is missing, 8 is compared with 7.
      inOrder = inOrder && *i == next;
      ++next;
      if (next == kCount) return C::quit();
      return q.receive();
    }
    return C::none();
  };
  Running run(app, on(pty));
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      q.push(i);
      // Makes 20 pauses in the 100000 pushes. Without them the queue might never run empty, and
      // the path that wakes an idle loop would go untested.
      if (i % 5000 == 0) std::this_thread::sleep_for(1ms);  // let the loop go idle and be woken
    }
  });
  producer.join();
  ASSERT_TRUE(run.join());
  EXPECT_EQ(next, kCount);
  EXPECT_TRUE(inOrder);
}

TEST(Program, KeysAreNotStarvedByAnEndlessFlood) {
  Pty pty;
  TestApp app;
  Queue q;
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  app.onInit = [&] { return q.receive(); };
  app.onUpdate = [&](const Msg& m) {
    if (std::holds_alternative<int>(m)) {
      ++received;
      return q.receive();
    }
    return C::none();
  };
  Running run(app, on(pty));
  std::thread producer([&] {
    for (int i = 0; !stop; ++i) q.push(i);
  });
  // The key is typed only when the flood is well under way, so it has to compete with a queue that
  // keeps being refilled.
  ASSERT_TRUE(waitFor([&] { return received > 10000; }));
  pty.type("q");
  // The outcome is kept and asserted after the producer has been stopped and joined. Asserting
  // here could return with that thread still running.
  const bool joined = run.join();
  stop = true;
  producer.join();
  ASSERT_TRUE(joined);
  EXPECT_TRUE(run.result);
}

TEST(Program, SendFromAnotherThreadAndBackgroundColour) {
  Pty pty;
  TestApp app;
  app.onInit = [] { return C::requestBackgroundColor(); };
  Running run(app, on(pty));
  ASSERT_TRUE(pty.outputHas("\x1b]11;?\x07"));
  // The reply carries 16 bits per channel and the message 8: ffff becomes 255, 8080 becomes 128
  // and 0000 stays 0.
  pty.type("\x1b]11;rgb:ffff/8080/0000\x07");
  ASSERT_TRUE(app.saw("bg:255,128,0"));
  std::thread([&] { run.program.send(std::string("hi")); }).join();
  ASSERT_TRUE(app.saw("s:hi"));
  // A quit command is not empty, so this sends 7. It is sent as a plain number and the command
  // itself is not run, which is why the loop goes on.
  run.program.send(Msg(C::quit().empty() ? 0 : 7));
  ASSERT_TRUE(app.saw("i:7"));
  pty.type("q");
  ASSERT_TRUE(run.join());
}

TEST(Program, ClearScreenRepaintsEverything) {
  Pty pty;
  TestApp app;
  app.content = "unique-text";
  app.onUpdate = [](const Msg& m) {
    if (auto* k = std::get_if<KeyMsg>(&m); k && k->name == "c") return C::clearScreen();
    return C::none();
  };
  Running run(app, on(pty));
  ASSERT_TRUE(pty.outputHas("unique-text"));
  pty.type("x");  // an update with an unchanged view draws nothing
  ASSERT_TRUE(app.saw("key:x"));
  pty.type("c");
  ASSERT_TRUE(app.saw("key:c"));
  // The content is the same before and after the key, so drawing only differences would send
  // nothing. Two separate positions of the text prove a second full paint.
  ASSERT_TRUE(waitFor([&] {
    const std::string out = pty.output();
    return out.find("unique-text") != out.rfind("unique-text");
  }));
  pty.type("q");
  ASSERT_TRUE(run.join());
}

// Raw bytes (a notification, a clipboard write) go out whole and between frames, never inside
// a synchronized frame where they could split a cell update.
TEST(Program, RawWritesGoOutBetweenFrames) {
  Pty pty;
  TestApp app;
  app.onUpdate = [&](const Msg& m) {
    if (auto* k = std::get_if<KeyMsg>(&m); k && k->name == "w") {
      // The same update changes the content and asks for the raw write, so a new frame and the raw
      // bytes are due at nearly the same time.
      app.content = "changed";
      return C::writeRaw("\x1b]9;raw-note\x07");
    }
    return C::none();
  };
  Running run(app, on(pty));
  ASSERT_TRUE(pty.outputHas("hello"));
  pty.type("w");
  ASSERT_TRUE(pty.outputHas("\x1b]9;raw-note\x07"));
  ASSERT_TRUE(pty.outputHas("changed"));
  pty.type("q");
  ASSERT_TRUE(run.join());
  const std::string out = pty.output();
  const std::size_t at = out.find("\x1b]9;raw-note\x07");
  // Finds the last frame opened before the note and then where that frame ends. The end has to
  // come before the note; if it is missing, the position is npos and the comparison fails.
  const std::size_t opened = out.rfind("\x1b[?2026h", at);
  ASSERT_NE(opened, std::string::npos);
  const std::size_t closed = out.find("\x1b[?2026l", opened);
  EXPECT_LT(closed, at);
}

// While another program has the terminal the loop reads nothing and draws nothing; messages
// sent meanwhile wait and arrive afterwards, and the screen is painted again in full.
TEST(Program, HandOverGivesTheTerminalAwayAndRepaints) {
  Pty pty;
  TestApp app;
  app.content = "unique-text";
  // Set after the loop starts and read on the loop's worker: atomic so the hand-off is ordered.
  std::atomic<Running<TestApp>*> running{nullptr};
  std::atomic<bool> cooked{false};
  app.onUpdate = [&](const Msg& m) {
    if (auto* k = std::get_if<KeyMsg>(&m); k && k->name == "e") {
      return C::handOver([&]() -> std::optional<Msg> {
        struct termios now {};
        ::tcgetattr(pty.slave, &now);
        // Line mode being on again shows that the terminal's settings were restored before the
        // callback ran, as another program would expect to find them.
        cooked = (now.c_lflag & ICANON) != 0;
        // Joining the sender before returning makes sure the message is sent while the terminal is
        // away. It must be held until the loop resumes, not lost.
        std::thread([&] { running.load()->program.send(std::string("meanwhile")); }).join();
        return Msg(std::string("edited"));
      });
    }
    return C::none();
  };
  Running run(app, on(pty));
  running.store(&run);
  ASSERT_TRUE(pty.outputHas("unique-text"));
  pty.type("e");
  ASSERT_TRUE(app.saw("s:edited"));
  ASSERT_TRUE(app.saw("s:meanwhile"));
  EXPECT_TRUE(cooked.load());
  ASSERT_TRUE(waitFor([&] {
    const std::string out = pty.output();
    // Leaving for another program writes the same closing bytes as the exit. "q" has not been
    // typed yet, so the first match is the hand-over, and the text found after it must come from
    // the repaint.
    const std::size_t handed = out.find(kResetEnd);
    return handed != std::string::npos && out.find("unique-text", handed) != std::string::npos;
  }));
  pty.type("q");
  ASSERT_TRUE(run.join());
}

// Counts the views it is asked for. A key other than "q" changes the screen and starts two
// timers whose messages change nothing on screen.
struct HiddenTimerApp {
  using Msg = tui::Msg;
  bool hidden = false;
  std::atomic<int> views{0}, lastNumber{0};
  std::string content = "first";
  C init() { return C::none(); }
  C update(Msg&& m) {
    // Describes the latest message only, so every update has to set it again. Left true after a
    // timer, it would also hide the change made by a key.
    hidden = std::holds_alternative<int>(m);
    if (auto* i = std::get_if<int>(&m)) lastNumber = *i;
    if (auto* k = std::get_if<KeyMsg>(&m)) {
      if (k->name == "q") return C::quit();
      content = "second";
      // These two messages arrive after the key's change and alter nothing visible. The test waits
      // for the second, so both have been handled before it counts the views.
      return C::batch(
          {C::after(1ms, [](auto) { return Msg(1); }), C::after(2ms, [](auto) { return Msg(2); })});
    }
    return C::none();
  }
  bool viewUnchanged() const { return hidden; }
  View view() {
    ++views;
    View v;
    v.content = content;
    return v;
  }
};

TEST(Program, UpdatesThatChangeNothingOnScreenComposeNoView) {
  Pty pty;
  HiddenTimerApp app;
  Running run(app, on(pty));
  ASSERT_TRUE(pty.outputHas("first"));
  pty.type("k");
  ASSERT_TRUE(pty.outputHas("second"));
  ASSERT_TRUE(waitFor([&] { return app.lastNumber.load() == 2; }));
  pty.type("q");
  ASSERT_TRUE(run.join());
  EXPECT_EQ(app.views.load(), 2);  // the first frame and the key's
}

TEST(Program, WindowSizeFollowsTheTerminal) {
  Pty pty(40, 10);
  TestApp app;
  ProgramOptions o = on(pty);
  // The given size differs from the terminal's real 40x10, so the first size message shows which
  // of the two is used.
  o.initialSize = WindowSizeMsg{100, 30};
  Running run(app, o);
  ASSERT_TRUE(app.saw("size:100x30"));
  // The pseudo-terminal is not the test's controlling terminal, so changing its size does not
  // signal this process. The test sends SIGWINCH itself, and the program has to read the new size
  // from the terminal.
  pty.resize(60, 20);
  ::kill(::getpid(), SIGWINCH);
  ASSERT_TRUE(app.saw("size:60x20"));
  pty.type("q");
  ASSERT_TRUE(run.join());
}

TEST(Program, SignalReachesTheAppWhichQuits) {
  Pty pty;
  TestApp app;
  app.onUpdate = [](const Msg& m) { return std::holds_alternative<SignalMsg>(m) ? C::quit() : C::none(); };
  Running run(app, on(pty));
  // Waiting for the first message makes sure the loop is up. With the signal's default action
  // still in place, the kill below would end the whole test process.
  ASSERT_TRUE(app.saw("size:40x10"));
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(run.join());
  EXPECT_TRUE(app.saw("signal:" + std::to_string(SIGTERM)));
  EXPECT_TRUE(pty.outputHas(kResetEnd));
}

TEST(Program, AppThatIgnoresASignalIsLeftAfterTheGraceTime) {
  Pty pty;
  TestApp app;
  ProgramOptions o = on(pty);
  // The app's default hook returns no command for the signal, so the loop has to leave by itself
  // once this time is over, and that still counts as a normal result.
  o.signalGrace = 50ms;
  Running run(app, o);
  ASSERT_TRUE(app.saw("size:40x10"));
  ::kill(::getpid(), SIGHUP);
  ASSERT_TRUE(run.join());
  EXPECT_TRUE(run.result);
}

// An app whose Msg cannot hold SignalMsg: the program quits by itself.
struct PlainApp {
  using Msg = std::variant<KeyMsg, WindowSizeMsg>;
  // There is no message log here, so this flag tells the test that the loop is running and may be
  // sent a signal.
  std::atomic<bool> sized{false};
  Cmd<Msg> init() { return Cmd<Msg>::none(); }
  Cmd<Msg> update(Msg&& m) {
    if (std::holds_alternative<WindowSizeMsg>(m)) sized = true;
    return Cmd<Msg>::none();
  }
  View view() { return View{}; }
};

TEST(Program, SignalQuitsAnAppThatCannotHearIt) {
  Pty pty;
  PlainApp app;
  Running run(app, on(pty));
  ASSERT_TRUE(waitFor([&] { return app.sized.load(); }));
  pty.type("\x1b[<0;3;4M");  // a mouse message this app does not take is dropped
  ::kill(::getpid(), SIGINT);
  ASSERT_TRUE(run.join());
}

TEST(Program, BlockedWorkerDoesNotHoldUpTheExitAndItsLateMessageIsDropped) {
  Pty pty;
  TestApp app;
  // The blocked worker outlives the loop, so what it touches is held by shared pointers copied
  // into its lambda and not by references to locals of this test.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  auto workerDone = std::make_shared<std::atomic<bool>>(false);
  auto workerStarted = std::make_shared<std::atomic<bool>>(false);
  app.onInit = [&] {
    return C::batch({C::fn([gate, workerDone, workerStarted] {
                       *workerStarted = true;
                       gate.wait();
                       *workerDone = true;
                       return std::optional<Msg>(std::string("late"));
                     }),
                     C::after(1ms, [](auto) { return Msg(std::string("go")); })});
  };
  // Quit only once the worker is blocked: work that never started is dropped at exit.
  app.onUpdate = [workerStarted](const Msg& m) {
    if (auto* s = std::get_if<std::string>(&m); s && *s == "go") {
      // The timer may fire before the worker has started. In that case the app asks for another
      // "go" a millisecond later and keeps polling until the worker is in place.
      if (*workerStarted) return C::quit();
      return C::after(1ms, [](auto) { return Msg(std::string("go")); });
    }
    return C::none();
  };
  Running run(app, on(pty));
  ASSERT_TRUE(run.join());
  // Opened only after the program has ended, so the worker's message is produced when no loop is
  // left to take it.
  release->set_value();
  ASSERT_TRUE(waitFor([&] { return workerDone->load(); }));
  std::this_thread::sleep_for(5ms);  // give the late message a chance to (wrongly) arrive
  auto seen = app.seen();
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "s:late"), seen.end());
}

TEST(Cmd, BatchAndSequenceSkipEmptyCommands) {
  EXPECT_TRUE(C::batch({C::none(), C::none()}).empty());
  EXPECT_TRUE(C::sequence({}).empty());
  const C b = C::batch({C::none(), C::quit(), C::clearScreen()});
  ASSERT_NE(b.as<C::Batch>(), nullptr);
  // Of the three commands the empty one is dropped, leaving quit and clearScreen. A batch or
  // sequence with nothing left in it counts as empty itself.
  EXPECT_EQ(b.as<C::Batch>()->cmds.size(), 2u);
  EXPECT_NE(C::after(5ms, [](auto) { return Msg(1); }).as<C::After>(), nullptr);
}

}  // namespace
}  // namespace tui

namespace tui {
namespace {

// Row 0 holds a counter that a timer steps; the rest never changes. The counter's steps
// are drawn as a band of one row; `lie` makes the band disagree with the full view.
struct BandApp {
  using Msg = tui::Msg;
  int count = 0;
  bool lie = false;
  bool stepped = false;
  // drawnCount starts at -1 so that "no band drawn yet" differs from a drawn count of 0. The test
  // waits on it and not on count, which is a plain int belonging to the loop.
  std::atomic<int> views{0}, bands{0}, prepared{0}, drawnCount{-1};
  C init() {
    return C::after(1ms, [](auto) { return Msg(0); });
  }
  C update(Msg&& m) {
    stepped = std::holds_alternative<int>(m);
    if (auto* k = std::get_if<KeyMsg>(&m); k && k->name == "q") return C::quit();
    // The first timer makes the count 1 and the fifth makes it 5, where no further timer is asked
    // for. The 20 ms gaps give the loop time to draw between steps.
    if (stepped && ++count < 5) return C::after(20ms, [](auto) { return Msg(0); });
    return C::none();
  }
  std::string row0() const { return "count " + std::to_string(count); }
  void prepareFrame() { ++prepared; }
  std::optional<std::vector<RowBand>> viewBands() {
    // Returning nothing asks for the full view. That is the answer after any message other than
    // the timer's number, such as the first window size.
    if (!stepped) return std::nullopt;
    ++bands;
    drawnCount = count;
    return std::vector<RowBand>{{0, 0, lie ? "count 99" : row0()}};
  }
  View view() {
    ++views;
    View v;
    v.content = row0() + "\nstatic row one\nstatic row two";
    return v;
  }
};

TEST(Program, ChangedRowsAreDrawnWithoutComposingTheView) {
  // Set explicitly to off, because a value inherited from the environment could turn the
  // comparison on, and its full compositions would spoil the count of views.
  ASSERT_EQ(::setenv("KORVANE_DEBUG_FULL_COMPOSE", "0", 1), 0);
  Pty pty;
  BandApp app;
  Running run(app, on(pty));
  ASSERT_TRUE(waitFor([&] { return app.drawnCount.load() == 5; }));
  pty.type("q");
  ASSERT_TRUE(run.join());
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  EXPECT_EQ(app.views.load(), 1);  // only the first frame composed the whole view
  // Two steps may fall into one frame, so the exact number of bands is not fixed. The sum below
  // holds either way: one preparation for each frame, whether drawn from a band or from the full
  // view.
  EXPECT_GE(app.bands.load(), 2);
  EXPECT_EQ(app.prepared.load(), app.views.load() + app.bands.load());
  const std::string out = pty.output();
  EXPECT_EQ(out.find("static row one"), out.rfind("static row one"));  // drawn once
}

// With the check on, every partial frame is compared with a full composition: a band that
// disagrees ends the program with what differs, before its bytes reach the terminal.
TEST(Program, DebugCheckStopsOnAPartialFrameThatDiffersFromTheFullView) {
  for (const bool lie : {false, true}) {
    SCOPED_TRACE(lie ? "lying band" : "true band");
    ASSERT_EQ(::setenv("KORVANE_DEBUG_FULL_COMPOSE", "1", 1), 0);
    Pty pty;
    BandApp app;
    app.lie = lie;
    Running run(app, on(pty));
    if (lie) {
      // No "q" is typed in this branch: the program has to stop by itself, with "count 99" in the
      // band where the full view has the real count.
      ASSERT_TRUE(run.join());
      ASSERT_FALSE(run.result.has_value());
      EXPECT_NE(run.result.error().find("row 0 differs"), std::string::npos) << run.result.error();
      EXPECT_EQ(pty.output().find("count 99"), std::string::npos);
    } else {
      ASSERT_TRUE(waitFor([&] { return app.drawnCount.load() == 5; }));
      pty.type("q");
      ASSERT_TRUE(run.join());
      EXPECT_TRUE(run.result.has_value());
      EXPECT_GT(app.views.load(), 1);  // the check composed the view after each band
    }
    ::unsetenv("KORVANE_DEBUG_FULL_COMPOSE");
  }
}

// A flood of updates between two frames costs one preparation and one view.
struct FloodApp {
  using Msg = tui::Msg;
  std::atomic<int> views{0}, prepared{0};
  std::atomic<bool> sawLast{false};
  std::string content = "idle";
  C init() { return C::none(); }
  C update(Msg&& m) {
    if (auto* k = std::get_if<KeyMsg>(&m)) {
      if (k->name == "q") return C::quit();
      content = "key " + k->name;
    }
    if (auto* i = std::get_if<int>(&m)) content = "number " + std::to_string(*i);
    return C::none();
  }
  void prepareFrame() { ++prepared; }
  View view() {
    ++views;
    // Set when the last number is composed, not when it is received, so the test goes on only
    // after a frame that includes the whole flood.
    if (content == "number 5000") sawLast = true;
    View v;
    v.content = content;
    return v;
  }
};

TEST(Program, FloodsArePreparedOncePerFrame) {
  Pty pty;
  FloodApp app;
  Running run(app, on(pty));
  ASSERT_TRUE(pty.outputHas("idle"));
  std::this_thread::sleep_for(50ms);
  for (int i = 1; i <= 5000; ++i) run.program.send(i);
  ASSERT_TRUE(waitFor([&] { return app.sawLast.load(); }));
  // The counts match only if preparing is tied to frames. Done once for each message, it would
  // come to more than 5000 here.
  EXPECT_EQ(app.prepared.load(), app.views.load());
  EXPECT_LT(app.views.load(), 100);  // frames, not messages
  pty.type("q");
  ASSERT_TRUE(run.join());
}

}  // namespace
}  // namespace tui
