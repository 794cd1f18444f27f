#include "tui/program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "tui/frame_pacer.h"
#include "tui/input.h"
#include "tui/terminal.h"

namespace tui::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Messages handled per slice before input is looked at again.
constexpr int kSliceMessages = 1000;
constexpr auto kSliceTime = std::chrono::milliseconds(8);
// Workers grow on demand up to this many; a blocked worker never blocks the loop.
constexpr int kMaxWorkers = 16;
constexpr std::size_t kReadChunk = 64 * 1024;

// Tasks for the loop thread, posted from any thread. Shared with workers and wake functions
// so that they stay valid after the loop is gone; once closed, posts are dropped.
struct Inbox {
  std::mutex mu;
  std::deque<Loop::Task> tasks;
  bool closed = false;
  int wakeRead = -1, wakeWrite = -1;
  std::atomic<bool> wakePending{false};

  Inbox() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead = fds[0];
      wakeWrite = fds[1];
    }
  }
  ~Inbox() {
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
  }

  // One byte per burst: the loop clears wakePending before it looks at the queues.
  void wake() {
    if (!wakePending.exchange(true) && wakeWrite >= 0) {
      const char b = 1;
      (void)!::write(wakeWrite, &b, 1);
    }
  }
  void clearWake() {
    char buf[64];
    while (::read(wakeRead, buf, sizeof buf) > 0) {}
    wakePending.store(false);
  }
  void post(Loop::Task t) {
    {
      std::lock_guard lock(mu);
      if (closed) return;  // t is destroyed outside the lock below
      tasks.push_back(std::move(t));
    }
    wake();
  }
  std::deque<Loop::Task> take() {
    std::lock_guard lock(mu);
    return std::exchange(tasks, {});
  }
  void close() {
    std::deque<Loop::Task> dropped;
    {
      std::lock_guard lock(mu);
      closed = true;
      dropped.swap(tasks);
    }
  }
};

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::move_only_function<void()>> jobs;
  int threads = 0, idle = 0;
  bool stop = false;

  static void work(std::shared_ptr<Pool> self) {
    std::unique_lock lock(self->mu);
    for (;;) {
      ++self->idle;
      self->cv.wait(lock, [&] { return self->stop || !self->jobs.empty(); });
      --self->idle;
      if (self->jobs.empty()) {  // stopping
        --self->threads;
        return;
      }
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  static void submit(const std::shared_ptr<Pool>& self, std::move_only_function<void()> job) {
    std::lock_guard lock(self->mu);
    if (self->stop) return;
    self->jobs.push_back(std::move(job));
    if (static_cast<int>(self->jobs.size()) > self->idle && self->threads < kMaxWorkers) {
      ++self->threads;
      // Detached: a worker stuck in a blocking call must not hold up the end of run().
      std::thread(work, self).detach();
    }
    self->cv.notify_one();
  }

  // Work not started yet is dropped: nothing should begin after the program ended.
  void shutdown() {
    std::deque<std::move_only_function<void()>> dropped;
    {
      std::lock_guard lock(mu);
      stop = true;
      dropped.swap(jobs);
      cv.notify_all();
    }
  }
};

struct Timer {
  Clock::time_point at;
  std::uint64_t seq;
  Loop::Task fire;
};
struct TimerLater {
  bool operator()(const Timer& a, const Timer& b) const { return a.at != b.at ? a.at > b.at : a.seq > b.seq; }
};

struct Receive {
  std::function<bool()> tryServe;
  std::function<void(std::function<void()>)> subscribe;
  bool subscribed = false;
};

int timeoutMs(Clock::time_point now, std::optional<Clock::time_point> until) {
  if (!until) return -1;
  if (*until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

void earliest(std::optional<Clock::time_point>& acc, std::optional<Clock::time_point> t) {
  if (t && (!acc || *t < *acc)) acc = t;
}

}  // namespace

struct Loop::Impl {
  ProgramOptions opts;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();

  LoopClient* client = nullptr;
  std::unique_ptr<Terminal> term;
  Renderer renderer;
  InputReader reader;
  TermSize size;
  bool running = false, quitting = false, dirty = false, clearRequested = false, inputOpen = true;
  bool touched = false;      // something changed on screen since the pacer last heard of it
  bool inboxWatched = true;  // the last wait woke for posted tasks and receives
  std::string error;
  std::optional<Clock::time_point> forceExitAt;
  struct Drawn {
    View view;
    int width = 0, height = 0;
    bool patched = false;  // rows were drawn since: the screen no longer equals view.content
  };
  std::optional<Drawn> drawn;  // what the renderer last turned into bytes
  FramePacer pacer;
  ColorProfile profile;
  // Every partial frame is checked against a full composition (tests turn this on).
  const bool checkPartialFrames = debugFullCompose();

  std::vector<Timer> timers;
  std::uint64_t timerSeq = 0;
  std::deque<Task> ready;
  std::deque<Receive> receives;
  std::string rawPending;  // bytes for the terminal between frames (Cmd::writeRaw)

  explicit Impl(ProgramOptions o)
      : opts(std::move(o)), pacer(opts.maxFps), profile(opts.colorProfile.value_or(detectColorProfile())) {
    renderer = Renderer(profile);
  }

  static bool debugFullCompose() {
    const char* v = std::getenv("KORVANE_DEBUG_FULL_COMPOSE");
    return v != nullptr && std::string_view(v) == "1";
  }

  void fail(std::string what) {
    if (error.empty()) error = std::move(what);
    quitting = true;
  }

  void write(std::string_view bytes) {
    if (bytes.empty() || !term) return;
    if (auto st = term->write(bytes); !st) fail(st.error().text);
  }

  void dispatch(InputEvent&& ev) {
    std::visit(
        [&](auto&& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, KeyboardProtocolMsg>) {
            // The terminal speaks the keyboard protocol: ask for unambiguous keys.
            if (auto st = term->pushKeyboardFlags(); !st) fail(st.error().text);
          } else if constexpr (std::is_same_v<T, ModeReportMsg>) {
            if (m.mode == 1007) {
              const bool on = m.state == 1 || m.state == 3;
              term->noteAlternateScroll(on);
              write(renderer.noteAlternateScroll(on));
            }
          } else if constexpr (std::is_same_v<T, KeyMsg>) {
            client->onKey(std::move(m));
          } else if constexpr (std::is_same_v<T, MouseMsg>) {
            client->onMouse(std::move(m));
          } else if constexpr (std::is_same_v<T, PasteMsg>) {
            client->onPaste(std::move(m));
          } else if constexpr (std::is_same_v<T, BackgroundColorMsg>) {
            client->onBackgroundColor(std::move(m));
          } else if constexpr (std::is_same_v<T, FocusMsg>) {
            client->onFocus(std::move(m));
          }
        },
        std::move(ev));
  }

  void dispatchAll(std::vector<InputEvent> events) {
    // One read's keys of one name count together (see KeyMsg::burst).
    std::map<std::string, int> counts;
    for (const InputEvent& ev : events)
      if (const auto* k = std::get_if<KeyMsg>(&ev)) ++counts[k->name];
    for (InputEvent& ev : events)
      if (auto* k = std::get_if<KeyMsg>(&ev)) k->burst = counts[k->name];
    for (InputEvent& ev : events) {
      if (quitting) return;
      dispatch(std::move(ev));
    }
  }

  void resized() {
    const TermSize now = term->size();
    if (now.width != size.width || now.height != size.height) {
      size = now;
      client->onWindowSize(WindowSizeMsg{size.width, size.height});
      touch();
    }
  }

  void signal(int sig) {
    if (sig == SIGWINCH) return resized();
    if (sig == SIGTSTP || sig == SIGCONT) {
      // Stopped (or continued after a stop from outside): the screen and modes are unknown
      // now, so the next frame sets them all and repaints everything.
      auto st = sig == SIGTSTP ? term->suspend() : term->resume();
      if (!st) return fail(st.error().text);
      return repaintAll();
    }
    if (client->onSignal(sig)) {
      if (!forceExitAt) forceExitAt = Clock::now() + opts.signalGrace;
    } else {
      quitting = true;
    }
  }

  void readInput() {
    std::string buf(kReadChunk, '\0');
    auto n = term->read(buf.data(), buf.size());
    if (!n && n.error().is(EAGAIN)) return;
    if (!n || *n == 0) {
      // The terminal is gone: treat it like a hang-up.
      inputOpen = false;
      signal(SIGHUP);
      return;
    }
    dispatchAll(reader.feed(std::string_view(buf.data(), *n), Clock::now()));
  }

  // Serves the first receive that has a message; false when none has one.
  bool serveReceive() {
    for (std::size_t tries = receives.size(); tries > 0; --tries) {
      Receive r = std::move(receives.front());
      receives.pop_front();
      if (r.tryServe()) return true;
      if (!r.subscribed) {
        r.subscribed = true;
        std::weak_ptr<Inbox> weak = inbox;
        if (r.subscribe)
          r.subscribe([weak] {
            if (auto in = weak.lock()) in->wake();
          });
        // A push between the failed try and the subscription woke nobody: look again.
        if (r.tryServe()) return true;
      }
      receives.push_back(std::move(r));
    }
    return false;
  }

  // Runs posted tasks and receives in a bounded slice; true when work is left over. A slice
  // that changed the screen with what arrived ends early once the budget allows a frame, so a
  // long run of messages (a flood of tokens) is drawn as it goes instead of after the slice.
  bool drain() {
    const Clock::time_point start = Clock::now();
    for (int handled = 0; !quitting; ++handled) {
      if (handled >= kSliceMessages) return true;
      const Clock::time_point now = Clock::now();
      if (now - start >= kSliceTime || (touched && inboxWatched && pacer.allowsFrame(now))) return true;
      if (ready.empty()) {
        std::deque<Task> more = inbox->take();
        for (Task& t : more) ready.push_back(std::move(t));
      }
      if (!ready.empty()) {
        Task t = std::move(ready.front());
        ready.pop_front();
        t();
        continue;
      }
      if (!serveReceive()) return false;
    }
    return false;
  }

  void runTimers(Clock::time_point now) {
    while (!quitting && !timers.empty() && timers.front().at <= now) {
      std::pop_heap(timers.begin(), timers.end(), TimerLater{});
      Task fire = std::move(timers.back().fire);
      timers.pop_back();
      fire();
    }
  }

  void touch() {
    dirty = true;
    touched = true;
  }

  void render(Clock::time_point now) {
    if (!dirty || quitting || !pacer.due(now)) return;
    dirty = false;
    client->prepareFrame();
    if (quitting) return;
    pacer.drawn(now, drawFrame());
  }

  // Draws what changed; false when nothing had to be written.
  bool drawFrame() {
    // Most frames change a few rows (a spinner step, a countdown): the app composes only those
    // and the renderer lays out and compares only them.
    if (!clearRequested && drawn && drawn->width == size.width && drawn->height == size.height) {
      if (std::optional<std::vector<RowBand>> bands = client->viewBands()) {
        if (bands->empty()) return false;
        if (std::optional<std::string> bytes = renderer.renderRows(*bands, size.width, size.height)) {
          drawn->patched = true;
          if (checkPartialFrames) checkAgainstFullView();
          write(*bytes);
          return !bytes->empty();
        }
      }
    }
    View v = client->view();
    // Most wake-ups (timer ticks while idle) leave the screen as it is: skip laying out and
    // comparing every cell when the view and the size are exactly what was last drawn.
    if (!clearRequested && drawn && drawn->view == v && drawn->width == size.width &&
        drawn->height == size.height)
      return false;
    if (clearRequested) {
      renderer.invalidate();
      clearRequested = false;
    }
    const std::string bytes = renderer.render(v, size.width, size.height);
    write(bytes);
    drawn = Drawn{std::move(v), size.width, size.height};
    return !bytes.empty();
  }

  void flushRaw() {
    if (rawPending.empty() || quitting) return;
    write(std::exchange(rawPending, {}));
  }

  // Everything the screen and the modes were is unknown now: the next frame sets them all
  // and repaints everything at the current size.
  void repaintAll() {
    renderer.reset();
    drawn.reset();
    touch();
    resized();
  }

  void handOver(Task run) {
    if (quitting) return;
    flushRaw();
    auto st = term->handOver([&] { run(); });
    if (!st) return fail(st.error().text);
    repaintAll();
  }

  // The screen after a partial frame must be exactly what a full composition draws; a
  // difference is a fault in what the app marked as changed, so the program stops with it.
  void checkAgainstFullView() {
    const View full = client->view();
    const Frame want = parseFrame(full.content, size.width, size.height, profile, full.canvas);
    const Frame* have = renderer.frame();
    std::string what;
    if (full.windowTitle != drawn->view.windowTitle || full.cursor != drawn->view.cursor ||
        full.altScreen != drawn->view.altScreen || full.mouseCellMotion != drawn->view.mouseCellMotion ||
        full.canvas != drawn->view.canvas) {
      what = "title, cursor or modes changed without a full frame";
    } else if (have == nullptr || *have != want) {
      for (int y = 0; y < want.height && what.empty(); ++y) {
        std::string partial, composed;
        for (int x = 0; x < want.width; ++x) {
          partial += have ? have->at(x, y).text : "?";
          composed += want.at(x, y).text;
        }
        if (partial != composed ||
            (have && !std::equal(&have->at(0, y), &have->at(0, y) + want.width, &want.at(0, y))))
          what = "row " + std::to_string(y) + " differs\n  partial: " + partial + "\n  full:    " + composed;
      }
    }
    if (!what.empty())
      fail("KORVANE_DEBUG_FULL_COMPOSE: a partial frame differs from the full view: " + what);
  }

  // Tells the pacer of changes since it last heard.
  void noteChanges(Clock::time_point now, FramePacer::Change how) {
    if (touched || (dirty && !pacer.pending())) pacer.changed(now, how);
    touched = false;
  }

  void turn() {
    const bool more = drain();
    if (quitting) return;
    Clock::time_point now = Clock::now();
    // Messages drained while the loop was not watching for them may be older than now.
    noteChanges(now, inboxWatched ? FramePacer::Change::Arrival : FramePacer::Change::CanWait);
    runTimers(now);
    noteChanges(now, FramePacer::Change::CanWait);
    render(now);
    flushRaw();
    if (quitting) return;

    now = Clock::now();
    std::optional<Clock::time_point> until;
    if (more || !ready.empty()) until = now;
    if (!timers.empty()) earliest(until, timers.front().at);
    earliest(until, reader.deadline());
    if (dirty) earliest(until, pacer.nextCheck(now));
    earliest(until, forceExitAt);

    // While changes wait for a frame that is still some way off, what arrives meanwhile cannot
    // bring it sooner: it is drained when the frame is near, and a producer in a flood is not
    // answered with a wake-up of the loop for each message.
    inboxWatched = !dirty || pacer.wantsArrivals(now);
    struct pollfd fds[3] = {
        {term->signalFd(), POLLIN, 0}, {inboxWatched ? inbox->wakeRead : -1, POLLIN, 0}, {-1, POLLIN, 0}};
    if (inputOpen) fds[2].fd = term->inFd();
    const int rc = ::poll(fds, 3, timeoutMs(now, until));
    if (rc < 0 && errno != EINTR) return fail(std::string("waiting for input: ") + std::strerror(errno));

    if (rc > 0 && fds[0].revents) {
      for (int sig : term->takeSignals()) {
        if (quitting) break;
        signal(sig);
      }
    }
    if (!quitting && rc > 0 && fds[2].revents) readInput();
    if (!quitting && rc > 0 && fds[1].revents) inbox->clearWake();
    now = Clock::now();
    if (!quitting) {
      if (auto d = reader.deadline(); d && *d <= now) dispatchAll(reader.expire(now));
    }
    if (forceExitAt && *forceExitAt <= now) quitting = true;
    noteChanges(now, FramePacer::Change::Arrival);
  }
};

Loop::Loop(ProgramOptions opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}

Loop::~Loop() {
  impl_->inbox->close();
  impl_->pool->shutdown();
}

std::expected<void, std::string> Loop::run(LoopClient& client, Task start) {
  Impl& s = *impl_;
  if (s.running) return std::unexpected(std::string("program: already running"));
  auto term = Terminal::open(s.opts.inFd, s.opts.outFd);
  if (!term) return std::unexpected(term.error().text);
  s.term = std::move(*term);
  if (auto st = s.term->enter(); !st) {
    s.term.reset();
    return std::unexpected(st.error().text);
  }
  s.running = true;
  s.client = &client;
  s.size =
      s.opts.initialSize ? TermSize{s.opts.initialSize->width, s.opts.initialSize->height} : s.term->size();

  start();
  if (!s.quitting) client.onWindowSize(WindowSizeMsg{s.size.width, s.size.height});
  s.touch();
  while (!s.quitting) s.turn();

  // Late messages from workers and wake-ups from producers are dropped from here on.
  s.inbox->close();
  s.pool->shutdown();
  s.ready.clear();
  s.receives.clear();
  s.timers.clear();
  s.term->restore();
  s.term.reset();
  s.client = nullptr;
  s.running = false;
  if (!s.error.empty()) return std::unexpected(s.error);
  return {};
}

void Loop::post(Task task) { impl_->inbox->post(std::move(task)); }

void Loop::spawn(std::move_only_function<Task()> work) {
  Pool::submit(impl_->pool, [inbox = impl_->inbox, work = std::move(work)]() mutable {
    Task done = work();
    inbox->post(std::move(done));
  });
}

void Loop::addTimer(std::chrono::milliseconds delay, Task fire) {
  Impl& s = *impl_;
  s.timers.push_back(Timer{Clock::now() + delay, s.timerSeq++, std::move(fire)});
  std::push_heap(s.timers.begin(), s.timers.end(), TimerLater{});
}

void Loop::addReceive(std::function<bool()> tryServe, std::function<void(std::function<void()>)> subscribe) {
  impl_->receives.push_back(Receive{std::move(tryServe), std::move(subscribe), false});
}

void Loop::quit() { impl_->quitting = true; }

void Loop::clearScreen() {
  impl_->clearRequested = true;
  impl_->touch();
}

void Loop::suspend() { impl_->signal(SIGTSTP); }

void Loop::requestBackgroundColor() { impl_->write("\x1b]11;?\x07"); }

void Loop::writeRaw(std::string bytes) { impl_->rawPending += bytes; }

void Loop::handOver(Task run) { impl_->handOver(std::move(run)); }

void Loop::markDirty() { impl_->touch(); }

}  // namespace tui::detail
