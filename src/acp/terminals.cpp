/*
 * Runs the agent's commands as child processes and reports their output and exits through the
 * caller's poll loop. create starts a command with a pipe and a pidfd, addPollFds lists both
 * descriptors, and handle reads the pipe and collects the exit status once the pidfd is readable.
 * The exit and the end of output are separate events, because a descendant can hold the pipe open
 * after the command has gone. A terminal released while its command runs therefore stays in terms_
 * until both have come.
 */
#include "acp/terminals.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "acp/text.h"
#include "core/subtree.h"
#include "core/utf8.h"

namespace acp {

int openPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// One of the two is null: a killed command gives {"exitCode": null, "signal": "SIGKILL"}.
Json TerminalExit::toJson() const {
  Json j = Json::object();
  j["exitCode"] = code ? Json(*code) : Json(nullptr);
  j["signal"] = signal.empty() ? Json(nullptr) : Json(signal);
  return j;
}

// The command and folder are checked before anything is opened or started. A terminal enters
// terms_ only after its process has been spawned, so a failure leaves no entry behind.
core::Result<std::string> Terminals::create(const Json& params, const WorkspaceFs& fs) {
  const std::string command = text(params, "command");
  if (command.empty()) return core::fail("no command to run");
  std::string dir = fs.root();
  if (const std::string cwd = text(params, "cwd"); !cwd.empty()) {
    auto resolved = fs.resolve(cwd);
    if (!resolved) return core::fail(resolved.error());
    dir = *resolved;
  }
  std::vector<std::string> args;
  for (const auto& a : field(params, "args"))
    if (a.is_string()) args.push_back(a.get<std::string>());
  std::vector<std::string> extra;
  for (const auto& e : field(params, "env")) {
    const std::string name = text(e, "name");
    // A name holding '=' would be split in the wrong place: "A=B" with value "c" would become
    // "A=B=c", which sets A to "B=c".
    if (!name.empty() && name.find('=') == std::string::npos) extra.push_back(name + "=" + text(e, "value"));
  }

  // Last, so the agent's own entries cannot take it away.
  std::string tag = core::treeTag();
  extra.push_back(tag);

  auto pipe = core::openPipe();
  if (!pipe) return core::fail(core::wrap("terminal output", pipe.error()));
  core::UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  core::SpawnOptions opts;
  opts.program = command;
  opts.args = std::move(args);
  opts.dir = dir;
  opts.env = core::mergeEnv(core::currentEnv(), extra);
  opts.stdinFd = devNull.get();
  opts.stdoutFd = pipe->write.get();
  opts.stderrFd = pipe->write.get();
  opts.ownGroup = true;
  auto proc = core::Process::spawn(opts);
  if (!proc) return core::fail(core::wrap("run " + command, proc.error()));
  // While this process holds a write end, read can never report end of file, and handle would not
  // learn that the output is over.
  pipe->write.reset();
  ::fcntl(pipe->read.get(), F_SETFL, ::fcntl(pipe->read.get(), F_GETFL) | O_NONBLOCK);

  Term t;
  t.proc = std::make_unique<core::Process>(std::move(*proc));
  t.out = std::move(pipe->read);
  t.pidFd = core::UniqueFd(openPidFd(t.proc->pid()));
  t.tag = std::move(tag);
  // A negative limit keeps kDefaultOutputLimit. Zero is a real limit: handle then keeps no output
  // and marks it truncated.
  const std::int64_t limit = integer(params, "outputByteLimit", -1);
  if (limit >= 0) t.limit = static_cast<std::size_t>(limit);
  std::string id = "term-" + std::to_string(next_++);
  terms_.emplace(id, std::move(t));
  return id;
}

// The buffer holds raw bytes and a read can stop inside a character, so the output is made valid
// UTF-8 for JSON here, on the way out.
std::optional<Json> Terminals::output(const std::string& id) const {
  auto it = terms_.find(id);
  if (it == terms_.end()) return std::nullopt;
  Json j = {{"output", core::sanitizeUtf8(it->second.buffer)}, {"truncated", it->second.truncated}};
  if (it->second.exit) j["exitStatus"] = it->second.exit->toJson();
  return j;
}

std::optional<TerminalExit> Terminals::exitOf(const std::string& id) const {
  auto it = terms_.find(id);
  if (it == terms_.end()) return std::nullopt;
  return it->second.exit;
}

// Once the exit is recorded the process has been waited for and its id may belong to another, so
// only the tag is used. The exit itself is recorded by reap, not here.
void Terminals::end(Term& t) {
  if (t.exit)
    core::endTagged(t.tag, core::kTreeGrace);  // what it left behind
  else
    core::endTree(*t.proc, t.tag, core::kTreeGrace);
}

bool Terminals::kill(const std::string& id) {
  auto it = terms_.find(id);
  if (it == terms_.end()) return false;
  end(it->second);
  return true;
}

bool Terminals::release(const std::string& id) {
  auto it = terms_.find(id);
  if (it == terms_.end()) return false;
  end(it->second);
  if (it->second.exit)
    terms_.erase(it);
  else
    it->second.released = true;  // goes once its exit and output are taken
  return true;
}

// Each descriptor adds one owner, so owners[i] goes with fds[from + i], where `from` is the size
// of fds before this call. A running terminal with an open pipe can appear twice.
void Terminals::addPollFds(std::vector<pollfd>& fds, std::vector<std::string>& owners) const {
  for (const auto& [id, t] : terms_) {
    if (t.out) {
      fds.push_back({t.out.get(), POLLIN, 0});
      owners.push_back(id);
    }
    if (!t.exit && t.pidFd) {
      fds.push_back({t.pidFd.get(), POLLIN, 0});
      owners.push_back(id);
    }
  }
}

// Runs once for each process: the exit stored here keeps end, addPollFds and endAll from treating
// it as still running.
void Terminals::reap(Term& t) {
  const core::ExitStatus st = t.proc->wait();
  TerminalExit e;
  if (st.signal != 0) {
    // The abbreviation has no prefix ("KILL"), and is null for a signal without a name, which is
    // then given by number.
    const char* abbrev = ::sigabbrev_np(st.signal);
    e.signal = abbrev ? std::string("SIG") + abbrev : std::to_string(st.signal);
  } else {
    e.code = st.code;
  }
  t.exit = e;
  t.pidFd.reset();
}

Terminals::Events Terminals::handle(const std::vector<pollfd>& fds, std::size_t from,
                                    const std::vector<std::string>& owners) {
  Events ev;
  for (std::size_t i = 0; i < owners.size(); ++i) {
    const pollfd& p = fds[from + i];
    if (p.revents == 0) continue;
    auto it = terms_.find(owners[i]);
    // The terminal may have been released since the descriptors were gathered.
    if (it == terms_.end()) continue;
    Term& t = it->second;
    if (t.pidFd && p.fd == t.pidFd.get()) {
      reap(t);
      ev.exited.push_back(owners[i]);
      continue;
    }
    if (!t.out || p.fd != t.out.get()) continue;
    char buf[65536];
    // One read a round, so a command with much output cannot hold up the loop; poll reports what
    // is left next time.
    const ssize_t n = ::read(t.out.get(), buf, sizeof buf);
    if (n > 0) {
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      t.buffer.append(chunk);
      if (t.buffer.size() > t.limit) {
        // Copied into a new string first, because the tail is a view into the very buffer being
        // replaced. The event below still carries the whole chunk, whatever is cut here.
        t.buffer = std::string(utf8Tail(t.buffer, t.limit));
        t.truncated = true;
      }
      ev.output.emplace_back(owners[i], std::string(chunk));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      t.out.reset();
    }
  }
  // A released terminal goes once it has ended and said all it had to say.
  std::erase_if(terms_,
                [](const auto& kv) { return kv.second.released && kv.second.exit && !kv.second.out; });
  return ev;
}

void Terminals::endAll() {
  // All at once, so they share one grace.
  std::vector<core::Process*> running;
  std::vector<std::string> tags;
  for (auto& [id, t] : terms_) {
    if (!t.exit) running.push_back(t.proc.get());
    // Tags of commands that have already ended count too, for what they left running.
    tags.push_back(t.tag);
  }
  if (!terms_.empty()) core::endTrees(running, tags, core::kTreeGrace);
  for (auto& [id, t] : terms_) {
    if (!t.exit) {
      // SIGKILL cannot be caught or ignored, so the wait in reap has an end to wait for, and no
      // zombie stays behind.
      t.proc->signal(SIGKILL);
      reap(t);
    }
  }
  terms_.clear();
}

}  // namespace acp
