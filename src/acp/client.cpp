// The loop, the wire on both sides and the agent's life: start, handshake failures, exit.
#include "acp/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "core/protocol.h"
#include "core/subtree.h"
#include "core/utf8.h"

namespace acp {

namespace {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A word of a command line as a shell would need it to read it back.
std::string shellWord(const std::string& w) {
  if (!w.empty() &&
      w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:@,+%") ==
          std::string::npos)
    return w;
  std::string out = "'";
  for (char c : w) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

Client::Client(Options opts) : opts_(std::move(opts)) {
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
  auto line = core::encodeFrame(kind, params);
  if (!line) return;  // only values JSON cannot hold fail, and none are made here
  toSurfaceBuf_ += *line;
  if (toSurfaceBuf_.size() >= kSurfaceBatchBytes) flushSurface();
}

void Client::flushSurface() {
  if (toSurfaceBuf_.empty()) return;
  if (surfaceOpen_ && !writeAll(opts_.surfaceOut, toSurfaceBuf_)) {
    surfaceOpen_ = false;
    quitting_ = true;
  }
  toSurfaceBuf_.clear();
}

void Client::notice(const std::string& text, std::string_view level) {
  toSurface("notice", core::Value{{"text", text}, {"level", level}});
}

void Client::errorFrame(const std::string& message) { toSurface("error", core::Value{{"message", message}}); }

void Client::toAgent(const Json& msg) {
  if (!agentIn_) return;
  if (!writeAll(agentIn_.get(), dumpLine(msg))) agentIn_.reset();  // its exit is noticed on the pidfd
}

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

std::string Client::agentCommandLine() const {
  std::string line;
  for (const auto& w : opts_.agent) line += (line.empty() ? "" : " ") + shellWord(w);
  return line;
}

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
  setNonBlocking(agentOut_.get());
  setNonBlocking(agentErr_.get());
  agentLines_ = LineSplitter(kMaxAgentLineBytes);
  stderr_ = Tail(kStderrTailBytes);
  phase_ = Phase::Handshake;
  Json caps = {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}, {"terminal", true}};
  request("initialize",
          Json{{"protocolVersion", kAcpVersion},
               {"clientCapabilities", caps},
               {"clientInfo", {{"name", "korvane-acp"}, {"title", "korvane-tui"}, {"version", kVersion}}}},
          Ask::Initialize);
}

void Client::failStart(const std::string& why) {
  stopAgent(std::chrono::milliseconds(0));
  phase_ = Phase::Failed;
  pending_.clear();
  errorFrame(why);
  waiting_.clear();
}

void Client::stopAgent(std::chrono::milliseconds grace) {
  agentIn_.reset();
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
  // The reply so far stays as it was, closed as a failed turn; the surface then restarts its
  // runtime, and with it the agent.
  if (turn_.active) {
    turn_.active = false;
    toSurface("turn_end", core::Value{{"failed", true}, {"tool_calls", turn_.toolCalls}, {"turns", turns_}});
  }
  errorFrame("The agent " + how + "." + stderrTail());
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

  startAgent();
  while (!quitting_) {
    flushSurface();
    std::vector<pollfd> fds;
    enum class Slot { Surface, AgentOut, AgentErr, AgentPid, Signals };
    std::vector<Slot> slots;
    auto add = [&](int fd, Slot s) {
      fds.push_back({fd, POLLIN, 0});
      slots.push_back(s);
    };
    if (surfaceOpen_) add(opts_.surfaceIn, Slot::Surface);
    if (agentOut_) add(agentOut_.get(), Slot::AgentOut);
    if (agentErr_) add(agentErr_.get(), Slot::AgentErr);
    if (agentPid_) add(agentPid_.get(), Slot::AgentPid);
    if (signals) add(signals.get(), Slot::Signals);
    const std::size_t termFrom = fds.size();
    std::vector<std::string> owners;
    terminals_.addPollFds(fds, owners);

    int timeout = -1;
    const auto now = Clock::now();
    auto until = [&](Clock::time_point t) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
      const int v = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60'000));
      timeout = timeout < 0 ? v : std::min(timeout, v);
    };
    if (readyDeadline_) until(*readyDeadline_);
    if (turn_.active && turn_.cancelRequested) until(turn_.cancelDeadline);
    if (!thought_.empty()) until(thoughtSince_ + std::chrono::seconds(5));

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

    const auto later = Clock::now();
    if (readyDeadline_ && later >= *readyDeadline_) sendReady();
    if (turn_.active && turn_.cancelRequested && later >= turn_.cancelDeadline) {
      // The agent did not confirm the cancel in time: the turn ends here for the user.
      endTurn("cancelled", nullptr, Json());
    }
    if (!thought_.empty() && later >= thoughtSince_ + std::chrono::seconds(5)) flushThought();
  }

  flushSurface();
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
