#pragma once
// The Elm-style program loop: init → update → view, one message at a time on one thread.
//
// Invariants:
//  - App::init, App::update and App::view run on the thread that called run(), never
//    concurrently; nothing the app owns needs a lock.
//  - Commands are values. Background work (Cmd::fn) runs on a small worker pool and reaches
//    the app only through the one message it returns; a message that arrives after run()
//    returned is dropped without touching the app.
//  - Timers (Cmd::after) live on the loop's own timer heap; no thread sleeps for them.
//  - A receive command delivers exactly one message; floods are drained on the loop thread in
//    bounded slices so key presses are never starved.
//  - The terminal is restored before run() returns, whatever the way out.
#include <chrono>
#include <concepts>
#include <csignal>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tui/color_profile.h"
#include "tui/messages.h"
#include "tui/renderer.h"

namespace tui {

template <class Msg>
class Cmd {
 public:
  struct Fn {
    std::function<std::optional<Msg>()> work;
  };
  struct Batch {
    std::vector<Cmd> cmds;
  };
  struct Sequence {
    std::vector<Cmd> cmds;
  };
  struct After {
    std::chrono::milliseconds delay;
    std::function<Msg(std::chrono::steady_clock::time_point)> make;
  };
  struct Quit {};
  struct ClearScreen {};
  struct Suspend {};
  struct RequestBackgroundColor {};
  struct Receive {
    std::function<std::optional<Msg>()> tryReceive;
    std::function<void(std::function<void()>)> subscribe;
  };
  struct WriteRaw {
    std::string bytes;
  };
  struct HandOver {
    std::function<std::optional<Msg>()> run;
  };
  using Node = std::variant<Fn, Batch, Sequence, After, Quit, ClearScreen, Suspend, RequestBackgroundColor,
                            Receive, WriteRaw, HandOver>;

  Cmd() = default;

  static Cmd none() { return Cmd(); }
  // Runs `work` on a worker thread; its message (if any) goes to update.
  static Cmd fn(std::function<std::optional<Msg>()> work) {
    return work ? make(Fn{std::move(work)}) : none();
  }
  // Starts every command at once; empty ones are skipped, and nothing left gives none().
  static Cmd batch(std::vector<Cmd> cmds) {
    std::erase_if(cmds, [](const Cmd& c) { return c.empty(); });
    if (cmds.empty()) return none();
    return make(Batch{std::move(cmds)});
  }
  // Runs the commands one after another: each starts after the previous one's message was
  // handled by update (or it finished without one).
  static Cmd sequence(std::vector<Cmd> cmds) {
    std::erase_if(cmds, [](const Cmd& c) { return c.empty(); });
    if (cmds.empty()) return none();
    return make(Sequence{std::move(cmds)});
  }
  // A one-shot timer; `make` is called on the loop thread with the time it fired.
  static Cmd after(std::chrono::milliseconds delay,
                   std::function<Msg(std::chrono::steady_clock::time_point)> make) {
    return make ? Cmd::make(After{delay, std::move(make)}) : none();
  }
  static Cmd quit() { return make(Quit{}); }
  // Repaints the whole screen (one synchronized write; never a blank frame).
  static Cmd clearScreen() { return make(ClearScreen{}); }
  // Hands the terminal back and stops the process (job control); on `fg` the screen returns.
  static Cmd suspend() { return make(Suspend{}); }
  // Asks the terminal for its background colour; the reply arrives as BackgroundColorMsg.
  static Cmd requestBackgroundColor() { return make(RequestBackgroundColor{}); }
  // Delivers one message from a queue the loop serves itself. `tryReceive` is called on the
  // loop thread; when it yields nothing, `subscribe(wake)` is called once with a thread-safe
  // `wake` that the producer calls after each push (or when it closes); the loop then tries
  // again. The app re-arms the command after each message.
  static Cmd receive(std::function<std::optional<Msg>()> tryReceive,
                     std::function<void(std::function<void()>)> subscribe) {
    return tryReceive ? make(Receive{std::move(tryReceive), std::move(subscribe)}) : none();
  }

  // Writes `bytes` to the terminal as they are, between two frames (never inside one). The
  // caller vouches for them: whole sequences that neither move the cursor nor change a mode
  // (a bell, a clipboard or notification OSC), with no outside text left unsanitised.
  static Cmd writeRaw(std::string bytes) { return bytes.empty() ? none() : make(WriteRaw{std::move(bytes)}); }
  // Hands the terminal to another program: the terminal is handed back as for a suspend,
  // `run` is called on the loop thread (it starts the program and waits for it; the loop reads
  // no input meanwhile, and messages from elsewhere wait in the queue), then the terminal is
  // taken back, the screen repainted at its current size, and `run`'s message delivered.
  static Cmd handOver(std::function<std::optional<Msg>()> run) {
    return run ? make(HandOver{std::move(run)}) : none();
  }

  bool empty() const { return node_ == nullptr; }
  // What the command is, for the loop and for tests that inspect an app's commands.
  const Node* node() const { return node_.get(); }
  template <class T>
  const T* as() const {
    return node_ ? std::get_if<T>(node_.get()) : nullptr;
  }

 private:
  static Cmd make(Node n) {
    Cmd c;
    c.node_ = std::make_shared<const Node>(std::move(n));
    return c;
  }
  std::shared_ptr<const Node> node_;
};

// SIGTERM, SIGHUP or SIGINT arrived (or the terminal went away: SIGHUP). Delivered when the
// app's Msg can hold it; the app decides how to quit. Otherwise the program quits by itself.
struct SignalMsg {
  int signal = 0;
};

struct ProgramOptions {
  int inFd = 0;
  int outFd = 1;
  int maxFps = 60;
  // The size reported in the first WindowSizeMsg instead of the terminal's own.
  std::optional<WindowSizeMsg> initialSize{};
  // How long the app may take to quit after a signal before the program leaves anyway.
  std::chrono::milliseconds signalGrace{3000};
  // Colours as the terminal can show them; detected from the environment when unset.
  std::optional<ColorProfile> colorProfile{};
};

namespace detail {

// What the loop needs from the typed program.
class LoopClient {
 public:
  virtual void onKey(KeyMsg&& m) = 0;
  virtual void onMouse(MouseMsg&& m) = 0;
  virtual void onPaste(PasteMsg&& m) = 0;
  virtual void onBackgroundColor(BackgroundColorMsg&& m) = 0;
  virtual void onWindowSize(WindowSizeMsg&& m) = 0;
  virtual void onFocus(FocusMsg&& m) = 0;
  // False when the app cannot take a SignalMsg.
  virtual bool onSignal(int signal) = 0;
  virtual View view() = 0;
  // Right before a frame is composed.
  virtual void prepareFrame() = 0;
  // The rows that changed since the last frame, composed alone; nullopt: compose the view.
  virtual std::optional<std::vector<RowBand>> viewBands() = 0;

 protected:
  ~LoopClient() = default;
};

// The untyped loop: terminal, renderer, poll, timers, workers and receives.
class Loop {
 public:
  using Task = std::move_only_function<void()>;

  explicit Loop(ProgramOptions opts);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs until quit(); `start` runs on the loop thread before the first window size.
  std::expected<void, std::string> run(LoopClient& client, Task start);

  // Any thread: runs `task` on the loop thread (queued before run(), dropped after it).
  void post(Task task);
  // Loop thread only below.
  // Runs `work` on a worker; the task it returns then runs on the loop thread.
  void spawn(std::move_only_function<Task()> work);
  void addTimer(std::chrono::milliseconds delay, Task fire);
  // `tryServe` returns true when it delivered its one message (the receive is then done).
  void addReceive(std::function<bool()> tryServe, std::function<void(std::function<void()>)> subscribe);
  void quit();
  void clearScreen();
  void suspend();
  void requestBackgroundColor();
  // Queued and written after the next frame (or at once when none is due).
  void writeRaw(std::string bytes);
  // Hands the terminal over for the length of `run`, then repaints everything.
  void handOver(Task run);
  void markDirty();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class T, class V>
struct VariantHolds : std::false_type {};
template <class T, class... Ts>
struct VariantHolds<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <class V>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

template <class Msg, class T>
inline constexpr bool kCanHold =
    VariantHolds<T, Msg>::value || (!IsVariant<Msg>::value && std::is_constructible_v<Msg, T>);

}  // namespace detail

// App: `using Msg = std::variant<...>` (with the platform messages it wants: KeyMsg, MouseMsg,
// PasteMsg, WindowSizeMsg, BackgroundColorMsg, FocusMsg, optionally SignalMsg); `Cmd<Msg> init()`,
// `Cmd<Msg> update(Msg&&)`, `View view()`; optionally `bool viewUnchanged() const`, true when
// nothing changed on screen since the last frame; `void prepareFrame()`, called right before a
// frame is composed (once per frame, however many updates came before it; see FramePacer);
// and `std::optional<std::vector<RowBand>> viewBands()`, the rows changed since the last frame
// composed alone (empty: nothing to draw; nullopt: compose the whole view). Platform messages
// the Msg cannot hold are dropped.
template <class App>
class Program : private detail::LoopClient {
 public:
  using Msg = typename App::Msg;
  using Command = Cmd<Msg>;

  explicit Program(App& app, ProgramOptions opts = {}) : app_(app), loop_(std::move(opts)) {}

  // Returns when a quit command ran (or the grace time after a signal ran out); the terminal
  // is restored before it returns. Errors are one line, e.g. not a terminal.
  std::expected<void, std::string> run() {
    return loop_.run(*this, [this] { exec(app_.init(), nullptr); });
  }

  // Thread-safe: queues a message for update.
  void send(Msg msg) {
    loop_.post([this, m = std::move(msg)]() mutable { deliver(std::move(m)); });
  }

 private:
  using Done = std::shared_ptr<std::function<void()>>;

  static void finish(const Done& done) {
    if (done && *done) (*done)();
  }

  void deliver(Msg&& m) {
    Command next = app_.update(std::move(m));
    // An app may report that an update changed nothing on screen (a timer of something not
    // drawn): composing a view for it would only find no bytes to write.
    if constexpr (requires(const App& a) {
                    { a.viewUnchanged() } -> std::convertible_to<bool>;
                  }) {
      if (!app_.viewUnchanged()) loop_.markDirty();
    } else {
      loop_.markDirty();
    }
    exec(next, nullptr);
  }

  // Runs a command; `done` is called on the loop thread once it has delivered its messages.
  void exec(const Command& cmd, Done done) {
    if (cmd.empty()) return finish(done);
    std::visit([&](const auto& n) { run(n, done); }, *cmd.node());
  }

  void run(const typename Command::Fn& n, Done done) {
    loop_.spawn([this, work = n.work, done]() -> detail::Loop::Task {
      std::optional<Msg> m = work();
      return [this, m = std::move(m), done]() mutable {
        if (m) deliver(std::move(*m));
        finish(done);
      };
    });
  }
  void run(const typename Command::Batch& n, Done done) {
    auto left = std::make_shared<std::size_t>(n.cmds.size());
    auto each = std::make_shared<std::function<void()>>([left, done] {
      if (--*left == 0) finish(done);
    });
    for (const Command& c : n.cmds) exec(c, each);
  }
  void run(const typename Command::Sequence& n, Done done) {
    step(std::make_shared<std::vector<Command>>(n.cmds), 0, done);
  }
  void step(std::shared_ptr<std::vector<Command>> cmds, std::size_t i, Done done) {
    if (i == cmds->size()) return finish(done);
    exec((*cmds)[i],
         std::make_shared<std::function<void()>>([this, cmds, i, done] { step(cmds, i + 1, done); }));
  }
  void run(const typename Command::After& n, Done done) {
    loop_.addTimer(n.delay, [this, make = n.make, done] {
      deliver(make(std::chrono::steady_clock::now()));
      finish(done);
    });
  }
  void run(const typename Command::Quit&, Done done) {
    loop_.quit();
    finish(done);
  }
  void run(const typename Command::ClearScreen&, Done done) {
    loop_.clearScreen();
    finish(done);
  }
  void run(const typename Command::Suspend&, Done done) {
    loop_.suspend();
    finish(done);
  }
  void run(const typename Command::RequestBackgroundColor&, Done done) {
    loop_.requestBackgroundColor();
    finish(done);
  }
  void run(const typename Command::WriteRaw& n, Done done) {
    loop_.writeRaw(n.bytes);
    finish(done);
  }
  void run(const typename Command::HandOver& n, Done done) {
    std::optional<Msg> m;
    loop_.handOver([&] { m = n.run(); });
    if (m) deliver(std::move(*m));
    finish(done);
  }
  void run(const typename Command::Receive& n, Done done) {
    loop_.addReceive(
        [this, tryReceive = n.tryReceive, done] {
          std::optional<Msg> m = tryReceive();
          if (!m) return false;
          deliver(std::move(*m));
          finish(done);
          return true;
        },
        n.subscribe);
  }

  template <class T>
  void offer(T&& m) {
    if constexpr (detail::kCanHold<Msg, std::decay_t<T>>) deliver(Msg(std::forward<T>(m)));
  }

  void onKey(KeyMsg&& m) override { offer(std::move(m)); }
  void onMouse(MouseMsg&& m) override { offer(std::move(m)); }
  void onPaste(PasteMsg&& m) override { offer(std::move(m)); }
  void onBackgroundColor(BackgroundColorMsg&& m) override { offer(std::move(m)); }
  void onWindowSize(WindowSizeMsg&& m) override { offer(std::move(m)); }
  void onFocus(FocusMsg&& m) override { offer(std::move(m)); }
  bool onSignal(int signal) override {
    if constexpr (detail::kCanHold<Msg, SignalMsg>) {
      deliver(Msg(SignalMsg{signal}));
      return true;
    } else {
      return false;
    }
  }
  View view() override { return app_.view(); }
  void prepareFrame() override {
    if constexpr (requires(App& a) { a.prepareFrame(); }) app_.prepareFrame();
  }
  std::optional<std::vector<RowBand>> viewBands() override {
    if constexpr (requires(App& a) {
                    { a.viewBands() } -> std::convertible_to<std::optional<std::vector<RowBand>>>;
                  })
      return app_.viewBands();
    else
      return std::nullopt;
  }

  App& app_;
  detail::Loop loop_;
};

}  // namespace tui
