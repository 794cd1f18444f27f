// The loop, the wire on both sides and the agent's life: start, handshake failures, exit.
#include "acp/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/protocol.h"
#include "core/subtree.h"
#include "core/utf8.h"

namespace acp {

std::chrono::milliseconds millisFromEnv(const char* name, std::chrono::milliseconds fallback) {
  const char* v = std::getenv(name);
  long long ms = 0;
  if (v != nullptr) {
    const char* end = v + std::strlen(v);
    if (auto [p, ec] = std::from_chars(v, end, ms); ec == std::errc() && p == end && ms > 0)
      return std::chrono::milliseconds(ms);
  }
  return fallback;
}

namespace {

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::chrono::milliseconds handshakeTimeoutFromEnv() {
  return millisFromEnv("KORVANE_ACP_HANDSHAKE_MS", kHandshakeTimeout);
}

// "30 s", "0.5 s".
std::string seconds(std::chrono::milliseconds d) {
  const long long ms = d.count();
  std::string s = std::to_string(ms / 1000);
  if (const long long frac = ms % 1000; frac != 0) {
    std::string f = std::to_string(1000 + frac).substr(1);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + " s";
}

}  // namespace

Client::Client(Options opts) : opts_(std::move(opts)), handshakeTimeout_(handshakeTimeoutFromEnv()) {
  auto fs = WorkspaceFs::open(opts_.workspace.empty() ? "." : opts_.workspace);
  if (fs)
    fs_ = std::move(*fs);
  else
    workspaceError_ = fs.error().text;
}

// ---- wire -------------------------------------------------------------------------------

// Frames made while one read is handled go out in one write, before the loop waits again.
void Client::toSurface(std::string_view kind, const core::Value& params) {
  if (!surfaceOpen_) return;
  const auto clipped = clipNames(params);
  const core::Value& p = clipped ? *clipped : params;
  auto line = core::encodeFrame(kind, p);
  if (!line) return;  // only values JSON cannot hold fail, and none are made here
  if (line->size() <= kMaxFrameBytes) {
    toSurfaceQ_.push(*line);
  } else {
    for (const auto& piece : fitFrame(kind, p))
      if (auto l = core::encodeFrame(kind, piece)) toSurfaceQ_.push(*l);
  }
  if (toSurfaceQ_.size() > kSurfaceQueueBytes) {  // the surface stopped reading long ago
    surfaceOpen_ = false;
    quitting_ = true;
    toSurfaceQ_.clear();
    return;
  }
  if (toSurfaceQ_.size() >= kSurfaceBatchBytes) flushSurface();
}

void Client::flushSurface() {
  if (!surfaceOpen_ || toSurfaceQ_.empty()) return;
  if (!toSurfaceQ_.flush(opts_.surfaceOut)) {
    surfaceOpen_ = false;
    quitting_ = true;
    toSurfaceQ_.clear();
  }
}

void Client::notice(const std::string& text, std::string_view level) {
  toSurface("notice", core::Value{{"text", text}, {"level", level}});
}

void Client::errorFrame(const std::string& message) { toSurface("error", core::Value{{"message", message}}); }

void Client::toAgent(const Json& msg) {
  if (!agentIn_ || agentStalled_) return;
  if (toAgentQ_.size() > kAgentQueueBytes) {
    agentStalled_ = true;
    toAgentQ_.clear();
    return;
  }
  toAgentQ_.push(dumpLine(msg));
  if (!toAgentQ_.flush(agentIn_.get())) {  // its exit is noticed on the pidfd
    agentIn_.reset();
    toAgentQ_.clear();
  }
}

// The entry goes into pending_ before the message is written, and onResponse() finds it by the id.
// ask picks the handler there; arg carries what the reply does not repeat, such as the id of the
// session being loaded.
std::int64_t Client::request(std::string_view method, Json params, Ask ask, std::string arg) {
  const std::int64_t id = nextId_++;
  pending_[id] = Pending{ask, std::move(arg)};
  toAgent(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  return id;
}

void Client::notify(std::string_view method, Json params) {
  toAgent(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void Client::respond(const Json& id, Json result) {
  toAgent(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Client::respondError(const Json& id, int code, const std::string& message) {
  toAgent(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// ---- the agent's life ---------------------------------------------------------------------

std::string Client::agentCommandLine() const { return commandLine(opts_.agent); }

std::string Client::stderrTail() const {
  if (stderr_.empty()) return {};
  return "\nIts last words on standard error:\n" + stderr_.lastLines(kStderrShownBytes);
}

void Client::startAgent() {
  if (!fs_) {
    failStart("The workspace cannot be used: " + workspaceError_);
    return;
  }
  if (opts_.agent.empty()) {
    failStart("No agent command was given.");
    return;
  }
  if (!loadMcpServers()) return;
  auto in = core::openPipe();
  auto out = core::openPipe();
  auto err = core::openPipe();
  if (!in || !out || !err) {
    failStart("Could not start the agent (" + agentCommandLine() + "): no pipes left");
    return;
  }
  core::SpawnOptions so;
  so.program = opts_.agent.front();
  so.args.assign(opts_.agent.begin() + 1, opts_.agent.end());
  so.dir = fs_->root();
  so.env = core::currentEnv();
  so.stdinFd = in->read.get();
  so.stdoutFd = out->write.get();
  so.stderrFd = err->write.get();
  so.ownGroup = true;
  auto proc = core::Process::spawn(so);
  if (!proc) {
    failStart("Could not start the agent: " + agentCommandLine() + ": " + proc.error().text);
    return;
  }
  agent_ = std::make_unique<core::Process>(std::move(*proc));
  agentIn_ = std::move(in->write);
  agentOut_ = std::move(out->read);
  agentErr_ = std::move(err->read);
  agentPid_ = core::UniqueFd(openPidFd(agent_->pid()));
  setNonBlocking(agentIn_.get());
  setNonBlocking(agentOut_.get());
  setNonBlocking(agentErr_.get());
  agentLines_ = LineSplitter(kMaxAgentLineBytes);
  stderr_ = Tail(kStderrTailBytes);
  toAgentQ_.clear();
  agentStalled_ = false;
  phase_ = Phase::Handshake;
  Json caps = {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}, {"terminal", true}};
  handshakeRequest(
      "initialize",
      Json{{"protocolVersion", kAcpVersion},
           {"clientCapabilities", caps},
           {"clientInfo", {{"name", "korvane-acp"}, {"title", "korvane-tui"}, {"version", kVersion}}}},
      Ask::Initialize);
}

void Client::handshakeRequest(std::string_view method, Json params, Ask ask, std::string arg) {
  handshakeStep_ = method;
  handshakeDeadline_ = Clock::now() + handshakeTimeout_;
  request(method, std::move(params), ask, std::move(arg));
}

void Client::failStart(const std::string& why) {
  stopAgent(std::chrono::milliseconds(0));
  handshakeDeadline_.reset();
  phase_ = Phase::Failed;
  pending_.clear();
  errorFrame(why);
  waiting_.clear();
}

void Client::stopAgent(std::chrono::milliseconds grace) {
  agentIn_.reset();
  toAgentQ_.clear();
  if (agent_ && !agent_->reaped()) {
    if (agentPid_ && grace.count() > 0) {
      pollfd p{agentPid_.get(), POLLIN, 0};
      while (::poll(&p, 1, static_cast<int>(grace.count())) < 0 && errno == EINTR) {}
    }
    core::endTree(*agent_, {}, core::kTreeGrace);  // with whatever it started, wherever that went
    agent_->signal(SIGKILL);
    agent_->wait();
  }
  agent_.reset();
  agentOut_.reset();
  agentErr_.reset();
  agentPid_.reset();
}

// Does one read of at most 64 KiB per call, so one busy stream does not keep the loop from the
// others. End of file or an error closes just this pipe and so takes it out of the poll set; the
// exit itself is noticed through the pid descriptor.
void Client::readAgent(int fd, bool isStderr) {
  char buf[65536];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    (isStderr ? agentErr_ : agentOut_).reset();
    return;
  }
  const std::string_view bytes(buf, static_cast<std::size_t>(n));
  if (isStderr) {
    stderr_.append(bytes);
    return;
  }
  // Comparing the counter around the feed gives at most one notice per read, however many lines
  // were dropped in it.
  const std::size_t droppedBefore = agentLines_.dropped;
  agentLines_.feed(bytes, [&](std::string_view line) { onAgentLine(line); });
  if (agentLines_.dropped != droppedBefore)
    notice("The agent sent a line longer than " + std::to_string(kMaxAgentLineBytes / (1024 * 1024)) +
               " MiB; it was dropped.",
           "warn");
}

// Reads what the dead agent left in its pipes, without waiting on a descendant that keeps
// them open.
void Client::drainAgent() {
  // Bounded at 1024 rounds of one 64 KiB read per pipe, so 64 MiB from each, in case a descendant
  // keeps writing.
  for (int round = 0; round < 1024 && (agentOut_ || agentErr_); ++round) {
    bool any = false;
    for (bool isErr : {false, true}) {
      core::UniqueFd& fd = isErr ? agentErr_ : agentOut_;
      if (!fd) continue;
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || p.revents == 0) continue;
      any = true;
      readAgent(fd.get(), isErr);
    }
    if (!any) break;
  }
}

void Client::agentExited() {
  drainAgent();
  const core::ExitStatus st = agent_->wait();
  const std::string how = st.signal != 0 ? "was ended by " + st.error()->text.substr(8)
                                         : "exited with status " + std::to_string(st.code);
  if (quitting_) return;
  if (phase_ != Phase::Ready) {
    failStart("The agent " + how + " before its session began (" + agentCommandLine() + ")." + stderrTail());
    return;
  }
  loseAgent("The agent " + how + "." + stderrTail());
}

void Client::endStalledAgent() {
  agentStalled_ = false;
  const std::string why = "The agent stopped reading what korvane-acp sends it: more than " +
                          std::to_string(kAgentQueueBytes / (1024 * 1024)) +
                          " MiB waited, so it was ended (" + agentCommandLine() + ").";
  if (phase_ != Phase::Ready) {
    failStart(why + stderrTail());
    return;
  }
  loseAgent(why + stderrTail());
}

// The reply so far stays as it was, closed as a failed turn; the surface then restarts its
// runtime, and with it the agent.
void Client::loseAgent(const std::string& message) {
  if (turn_.active) {
    turn_.active = false;
    toSurface("turn_end", core::Value{{"failed", true}, {"tool_calls", turn_.toolCalls}, {"turns", turns_}});
  }
  errorFrame(message);
  stopAgent(std::chrono::milliseconds(0));
  exitStatus_ = 1;
  quitting_ = true;
}

// ---- the loop -------------------------------------------------------------------------------

int Client::run() {
  core::ignoreSigpipe();
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigaddset(&stops, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stops, nullptr);
  core::UniqueFd signals(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
  setNonBlocking(opts_.surfaceIn);
  const int surfaceOutFlags = ::fcntl(opts_.surfaceOut, F_GETFL);
  setNonBlocking(opts_.surfaceOut);

  startAgent();
  while (!quitting_) {
    flushSurface();
    std::vector<pollfd> fds;
    enum class Slot { Surface, SurfaceOut, AgentIn, AgentOut, AgentErr, AgentPid, Signals };
    std::vector<Slot> slots;
    auto add = [&](int fd, Slot s, short events = POLLIN) {
      fds.push_back({fd, events, 0});
      slots.push_back(s);
    };
    // The surface is always heard; the agent and the terminals wait while the surface lags.
    const bool surfaceKeepsUp = toSurfaceQ_.size() < kSurfaceHighWater;
    if (surfaceOpen_) add(opts_.surfaceIn, Slot::Surface);
    if (surfaceOpen_ && !toSurfaceQ_.empty()) add(opts_.surfaceOut, Slot::SurfaceOut, POLLOUT);
    if (agentIn_ && !toAgentQ_.empty()) add(agentIn_.get(), Slot::AgentIn, POLLOUT);
    if (agentOut_ && surfaceKeepsUp) add(agentOut_.get(), Slot::AgentOut);
    if (agentErr_) add(agentErr_.get(), Slot::AgentErr);
    if (agentPid_ && surfaceKeepsUp) add(agentPid_.get(), Slot::AgentPid);
    if (signals) add(signals.get(), Slot::Signals);
    const std::size_t termFrom = fds.size();
    std::vector<std::string> owners;
    if (surfaceKeepsUp) terminals_.addPollFds(fds, owners);

    int timeout = -1;
    const auto now = Clock::now();
    auto until = [&](Clock::time_point t) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
      const int v = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60'000));
      timeout = timeout < 0 ? v : std::min(timeout, v);
    };
    if (readyDeadline_) until(*readyDeadline_);
    if (handshakeDeadline_) until(*handshakeDeadline_);
    if (turn_.active && turn_.cancelRequested) until(turn_.cancelDeadline);
    if (!thought_.empty()) until(thoughtSince_ + std::chrono::seconds(5));
    if (const auto d = permissionDeadline()) until(*d);

    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

    for (std::size_t i = 0; i < slots.size() && !quitting_; ++i) {
      if (fds[i].revents == 0) continue;
      switch (slots[i]) {
        case Slot::Surface: {
          char buf[65536];
          const ssize_t n = ::read(opts_.surfaceIn, buf, sizeof buf);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
          if (n <= 0) {
            surfaceOpen_ = false;
            quitting_ = true;
            break;
          }
          surfaceLines_.feed(std::string_view(buf, static_cast<std::size_t>(n)),
                             [&](std::string_view line) { onSurfaceLine(line); });
          break;
        }
        case Slot::SurfaceOut:
          flushSurface();
          break;
        case Slot::AgentIn:
          if (agentIn_ && !toAgentQ_.flush(agentIn_.get())) {
            agentIn_.reset();
            toAgentQ_.clear();
          }
          break;
        case Slot::AgentOut:
          if (agentOut_) readAgent(agentOut_.get(), false);
          break;
        case Slot::AgentErr:
          if (agentErr_) readAgent(agentErr_.get(), true);
          break;
        case Slot::AgentPid:
          if (agent_) agentExited();
          break;
        case Slot::Signals:
          quitting_ = true;
          break;
      }
    }
    if (!quitting_ && !owners.empty()) onTerminalEvents(terminals_.handle(fds, termFrom, owners));
    if (!quitting_ && agentStalled_) endStalledAgent();

    const auto later = Clock::now();
    if (readyDeadline_ && later >= *readyDeadline_) sendReady();
    if (handshakeDeadline_ && later >= *handshakeDeadline_ && phase_ == Phase::Handshake) {
      // What it said on standard error so far tells why, more often than not.
      for (int round = 0; round < 64 && agentErr_; ++round) {
        pollfd p{agentErr_.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        readAgent(agentErr_.get(), true);
      }
      failStart("The agent did not answer " + handshakeStep_ + " within " + seconds(handshakeTimeout_) +
                " (" + agentCommandLine() + ")." + stderrTail());
    }
    if (turn_.active && turn_.cancelRequested && later >= turn_.cancelDeadline) {
      // The agent did not confirm the cancel in time: the turn ends here for the user.
      endTurn("cancelled", nullptr, Json());
    }
    if (!thought_.empty() && later >= thoughtSince_ + std::chrono::seconds(5)) flushThought();
    expirePermissions(later);
  }

  // What the surface has not read yet gets a moment, never more.
  for (const auto until = Clock::now() + std::chrono::seconds(2); surfaceOpen_ && !toSurfaceQ_.empty();) {
    flushSurface();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (toSurfaceQ_.empty() || left <= 0) break;
    pollfd p{opts_.surfaceOut, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) == 0) break;
  }
  if (surfaceOutFlags >= 0) ::fcntl(opts_.surfaceOut, F_SETFL, surfaceOutFlags);
  // Ended by the surface, the session is not taken up again by the next start.
  if (exitStatus_ == 0) memory_.forget();
  stopAgent(std::chrono::milliseconds(1000));
  terminals_.endAll();
  core::killLiveChildren();
  // What is left was orphaned to this process: an agent's or a command's detached descendants.
  core::endAllDescendants(core::kTreeGrace);
  return exitStatus_;
}

}  // namespace acp
