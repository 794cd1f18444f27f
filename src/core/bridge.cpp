#include "core/bridge.h"
#include "core/strings.h"
#include "core/subtree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

namespace core {

namespace {

// A runtime that closes its standard output gets this long to exit by itself before it is
// ended: one on its way out closes its output a moment before it is gone.
constexpr std::chrono::milliseconds kExitAfterOutputEnds{1000};

void signalFd(const UniqueFd& fd) {
  const char byte = 1;
  ssize_t rc;
  do {
    rc = ::write(fd.get(), &byte, 1);
  } while (rc < 0 && errno == EINTR);
}

std::string currentDir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

bool foldEvent(Event& newest, Event& next) {
  if (newest.kind != EventKind::Frame || next.kind != EventKind::Frame ||
      newest.frame.kind != next.frame.kind)
    return false;
  const FrameKind kind = next.frame.kind;
  if (kind != FrameKind::Token && !(kind == FrameKind::ToolOutput && newest.frame.id == next.frame.id))
    return false;
  // The model puts a line break between two chunks of tool output, so the merged chunk carries
  // it: applied merged or one by one, the output reads the same. Not after an empty chunk, which
  // the model adds no break for when the output is still empty: merged it would start with one.
  const bool lines = kind == FrameKind::ToolOutput;
  if (lines && newest.frame.text.empty()) return false;
  if (newest.frame.text.size() + (lines ? 1 : 0) + next.frame.text.size() > kFoldLimitBytes) return false;
  if (lines) newest.frame.text += '\n';
  newest.frame.text += next.frame.text;
  return true;
}

RuntimeCommand runtimeArgv(std::string_view workspace) {
  if (const char* cmd = std::getenv("KORVANE_RUNTIME_CMD"); cmd != nullptr && *cmd != '\0') {
    std::vector<std::string> pieces;
    std::string_view rest = cmd;
    for (;;) {
      const auto sep = rest.find('\x1f');
      pieces.emplace_back(rest.substr(0, sep));
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 1);
    }
    if (!pieces.front().empty()) {
      RuntimeCommand rc;
      rc.program = std::move(pieces.front());
      rc.args.assign(pieces.begin() + 1, pieces.end());
      return rc;
    }
  }
  if (auto found = lookPath("korvane")) return RuntimeCommand{*found, {"--pipe"}, {}};
  auto python = lookPath("python3");
  const std::string src = workspace.empty() ? "src" : cleanPath(std::string(workspace) + "/src");
  return RuntimeCommand{python ? *python : "python3", {"-m", "korvane", "--pipe"}, {"PYTHONPATH=" + src}};
}

Result<std::shared_ptr<Bridge>> Bridge::start(std::stop_token ctx, std::string_view workspace) {
  const std::string folder = workspace.empty() ? currentDir() : std::string(workspace);
  RuntimeCommand command = runtimeArgv(folder);

  auto in = openPipe();
  if (!in) return fail(wrap("runtime stdin", in.error()));
  auto out = openPipe();
  if (!out) return fail(wrap("runtime stdout", out.error()));
  auto err = openPipe();
  if (!err) return fail(wrap("runtime stderr", err.error()));
  auto exited = openPipe();
  if (!exited) return fail(wrap("runtime stdout", exited.error()));
  auto abort = openPipe();
  if (!abort) return fail(wrap("runtime stdin", abort.error()));

  // The surface's end of stdin is non-blocking so a write stuck on a runtime that stopped
  // reading can be abandoned by Close and Kill.
  const int flags = ::fcntl(in->write.get(), F_GETFL);
  if (flags < 0 || ::fcntl(in->write.get(), F_SETFL, flags | O_NONBLOCK) < 0)
    return fail(wrap("runtime stdin", systemError("fcntl")));

  ignoreSigpipe();

  SpawnOptions opts;
  opts.program = command.program;
  opts.args = command.args;
  opts.dir = cleanPath(folder);
  std::vector<std::string> extra = command.env;
  extra.emplace_back("KORVANE_BRIDGE=jsonl");
  extra.emplace_back("PYTHONUNBUFFERED=1");
  std::string tag = treeTag();
  extra.push_back(tag);
  opts.env = mergeEnv(currentEnv(), extra);
  opts.stdinFd = in->read.get();
  opts.stdoutFd = out->write.get();
  opts.stderrFd = err->write.get();
  opts.ownGroup = true;
  auto proc = Process::spawn(opts);
  if (!proc) return fail(wrap("start the korvane runtime (" + command.program + ")", proc.error()));
  // The child's ends close here, so end of file arrives when the child (and its children) exit.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  std::shared_ptr<Bridge> bridge(new Bridge(std::move(*proc), std::move(tag), std::move(in->write),
                                            std::move(out->read), std::move(err->read), std::move(*exited),
                                            std::move(*abort)));
  bridge->startThreads(std::move(ctx));
  return bridge;
}

Bridge::Bridge(Process proc, std::string tag, UniqueFd in, UniqueFd out, UniqueFd err, Pipe exited,
               Pipe abort)
    : proc_(std::move(proc)),
      tag_(std::move(tag)),
      out_(std::make_shared<EventQueue>(kEventQueueCapacity, foldEvent)),
      input_(std::move(in)),
      stdout_(std::move(out)),
      stderr_(std::move(err)),
      exited_(std::move(exited)),
      abort_(std::move(abort)) {}

void Bridge::startThreads(std::stop_token ctx) {
  frameReader_ = std::thread([this] { readFrames(); });
  logReader_ = std::thread([this] { readLogs(); });
  waiter_ = std::thread([this] { waitExit(); });
  writer_ = std::thread([this] { writeFrames(); });
  onCancel_.emplace(std::move(ctx), std::function<void()>([this] { kill(); }));
}

Bridge::~Bridge() {
  onCancel_.reset();  // waits for a cancellation running on another thread
  kill();
  if (waiter_.joinable()) waiter_.join();
  if (writer_.joinable()) writer_.join();
  if (frameReader_.joinable()) frameReader_.join();
  if (logReader_.joinable()) logReader_.join();
}

void Bridge::emit(Event e) { out_->push(std::move(e)); }

void Bridge::readFrames() {
  LineReader reader(stdout_.get(), kFrameLineInitialBytes, kMaxLineBytes);
  reader.stopAfter(exited_.read.get());
  std::string_view line;
  Error err;
  for (;;) {
    const auto status = reader.next(line, err);
    if (status == LineReader::Status::Line) {
      if (trimAsciiSpace(line).empty()) continue;
      auto frame = decodeFrame(line);
      Event e;
      if (frame) {
        e.kind = EventKind::Frame;
        e.frame = std::move(*frame);
      } else {
        e.kind = EventKind::ProtocolError;
        e.text = std::string(line);
        e.err = std::move(frame.error());
      }
      emit(std::move(e));
      continue;
    }
    std::optional<Error> failure;
    if (status == LineReader::Status::TooLong) {
      failure = wrap("reading runtime output",
                     Error{"line longer than " + std::to_string(kMaxLineBytes) + " bytes", 0});
    } else if (status == LineReader::Status::Failed) {
      failure = wrap("reading runtime output", err);
    }
    if (failure) {
      emit(Event{EventKind::ProtocolError, {}, {}, failure});
      // A runtime that can no longer be heard would take prompts and never answer: end it, so
      // the exit is reported (with this cause) and the connection can be made again.
      abandoned_ = std::move(failure);
      kill();
    } else if (!waitExited(kExitAfterOutputEnds)) {
      // The frame stream ended but the process lives on: it will never answer again.
      abandoned_ = Error{"the runtime closed its output", 0};
      kill();
    }
    break;
  }
  // Nothing more is read: a runtime that keeps writing gets EPIPE instead of blocking forever.
  stdout_.reset();
  readersDone_.count_down();
}

void Bridge::readLogs() {
  LineReader reader(stderr_.get(), kLogLineInitialBytes, kMaxLineBytes);
  reader.stopAfter(exited_.read.get());
  std::string_view line;
  Error err;
  while (reader.next(line, err) == LineReader::Status::Line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trimAsciiSpace(line).empty()) continue;
    emit(Event{EventKind::Log, {}, std::string(line), std::nullopt});
  }
  stderr_.reset();
  readersDone_.count_down();
}

void Bridge::waitExit() {
  const ExitStatus status = proc_.wait();
  signalFd(exited_.write);
  // The readers have only what the pipes still hold left, and nobody may be reading the queue
  // any more (the surface is leaving): they must never wait for room now.
  out_->stopWaiting();
  // Nothing the runtime started outlives it, wherever it went: a runtime started after this one
  // never meets its leftovers.
  endTagged(tag_, kTreeGrace);
  readersDone_.wait();
  emit(Event{EventKind::Exit, {}, {}, abandoned_ ? abandoned_ : status.error()});
  out_->close();
}

bool Bridge::waitExited(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{exited_.read.get(), POLLIN, 0};
    const int rc = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

void Bridge::stopWrites() {
  if (stopping_.exchange(true)) return;
  signalFd(abort_.write);
  { std::lock_guard lock(pendingMu_); }  // the writer sees stopping_ before it waits again
  pendingCv_.notify_all();
}

Status Bridge::writeAll(std::string_view bytes) {
  const std::size_t total = bytes.size();
  auto giveUp = [&](Error why) -> Status {
    cut_ = cut_ || bytes.size() < total;  // the runtime holds part of a frame now
    return fail(std::move(why));
  };
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return giveUp(systemError("write"));
    pollfd pfds[2] = {{input_.get(), POLLOUT, 0}, {abort_.read.get(), POLLIN, 0}};
    while (::poll(pfds, 2, -1) < 0 && errno == EINTR) {}
    if ((pfds[1].revents & POLLIN) != 0)
      return giveUp(Error{killed_ ? "the runtime was killed" : "the runtime connection is closed", 0});
  }
  return {};
}

Status Bridge::post(std::string kind, Value params, bool startsTurn) {
  return enqueue(Outgoing{std::move(kind), std::move(params), startsTurn, nullptr});
}

Status Bridge::send(std::string_view kind, const Value& params) {
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  if (auto queued = enqueue(Outgoing{std::string(kind), params, false, done}); !queued) return queued;
  return result.get();
}

Status Bridge::enqueue(Outgoing frame) {
  {
    std::lock_guard lock(pendingMu_);
    if (stopping_) return fail("the runtime connection is closed");
    if (pending_.size() >= kMaxPendingFrames) return fail("too many frames waiting to be sent");
    pending_.push_back(std::move(frame));
  }
  pendingCv_.notify_one();
  return {};
}

Status Bridge::writeFrame(const Outgoing& frame) {
  auto line = encodeFrame(frame.kind, frame.params);
  if (!line) return fail(line.error());
  if (!input_) return fail("the runtime connection is closed");
  if (auto written = writeAll(*line); !written) return fail(wrap("send " + frame.kind, written.error()));
  return {};
}

void Bridge::writeFrames() {
  for (;;) {
    {
      std::unique_lock lock(pendingMu_);
      pendingCv_.wait(lock, [&] { return !pending_.empty() || stopping_; });
    }
    // Once writes stop, Close writes or drops what is left.
    std::unique_lock write(mu_);
    if (stopping_) return;
    std::optional<Outgoing> frame;
    {
      std::lock_guard lock(pendingMu_);
      if (pending_.empty()) continue;
      frame = std::move(pending_.front());
      pending_.pop_front();
    }
    Status sent = writeFrame(*frame);
    write.unlock();
    if (frame->done) {
      frame->done->set_value(std::move(sent));
    } else if (!sent && !stopping_) {
      Event e{EventKind::ProtocolError, {}, {}, std::move(sent.error())};
      e.turnNotSent = frame->startsTurn;
      emit(std::move(e));
    }
  }
}

void Bridge::close() {
  // A write stuck on a runtime that does not read gives up first, so the lock comes free at once.
  stopWrites();
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  std::deque<Outgoing> left;
  {
    std::lock_guard pendingLock(pendingMu_);
    left.swap(pending_);
  }
  // What was queued still goes out in order while the pipe takes it at once (writes give up
  // instead of waiting now); after a kill nothing more is written.
  bool writing = !killed_;
  for (const Outgoing& frame : left) {
    Status sent = writing ? writeFrame(frame) : fail("the runtime was killed");
    if (!sent) writing = false;
    if (frame.done) frame.done->set_value(std::move(sent));
  }
  if (!input_) return;
  if (auto line = encodeFrame("shutdown")) {
    // After a frame cut off part-way, a line break ends the broken line first. Up to PIPE_BUF
    // bytes go into a pipe whole or not at all, so the runtime never gets half of this frame:
    // one that does not read now gets the end of its input alone.
    const std::string bytes = (cut_ ? "\n" : "") + *line;
    if (bytes.size() <= PIPE_BUF) {
      while (::write(input_.get(), bytes.data(), bytes.size()) < 0 && errno == EINTR) {}
    }
  }
  input_.reset();
}

void Bridge::kill() {
  killed_ = true;
  close();
  proc_.signal(SIGKILL);
}

void Bridge::shutdown(std::chrono::milliseconds grace) {
  close();
  waitExited(grace);
  kill();
}

}  // namespace core
