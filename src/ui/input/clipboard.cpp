// Copying the agent's last reply: the system clipboard program gets the text on its standard
// input. The program runs directly (never through a shell), its output is discarded so it
// cannot draw over the screen, and only a clean exit counts as success. Where no program can
// reach the user's clipboard (over SSH, on a machine without one) the terminal is asked to
// copy it instead (OSC 52).
#include "ui/input/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "core/base64.h"
#include "core/process.h"
#include "ui/session/model.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

struct ClipboardProgram {
  const char* name;
  std::vector<std::string> args;
};

// "clip" first; elsewhere the usual clipboard programs stand in for it.
const std::vector<ClipboardProgram>& clipboardPrograms() {
  static const std::vector<ClipboardProgram> kPrograms{
      {"clip", {}},
      {"wl-copy", {}},
      {"xclip", {"-selection", "clipboard"}},
      {"xsel", {"--clipboard", "--input"}},
      {"pbcopy", {}},
  };
  return kPrograms;
}

using Clock = std::chrono::steady_clock;

// All the clipboard programs tried for one copy get this long together: one that never exits
// (or never reads) is stopped, so a copy never holds anything up for long.
constexpr auto kClipboardDeadline = std::chrono::seconds(3);

std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Writes `data` to the non-blocking `fd` until done or `deadline`; nullopt when all went in.
std::optional<core::Error> writeAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return core::systemError("clipboard input", errno);
    pollfd pfd{fd, POLLOUT, 0};
    const int rc = ::poll(&pfd, 1, static_cast<int>(left(deadline).count()));
    if (rc == 0) return core::Error{"timed out", ETIMEDOUT};
    if (rc < 0 && errno != EINTR) return core::systemError("clipboard input", errno);
  }
  return std::nullopt;
}

std::optional<core::Error> runClipboard(const std::string& path, const std::vector<std::string>& args,
                                        const std::string& text, Clock::time_point deadline) {
  core::ignoreSigpipe();
  auto pipe = core::openPipe();
  if (!pipe) return core::wrap("clipboard", pipe.error());
  const int flags = ::fcntl(pipe->write.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe->write.get(), F_SETFL, flags | O_NONBLOCK) < 0)
    return core::systemError("clipboard input", errno);
  core::UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devnull) return core::systemError("clipboard: /dev/null", errno);
  core::SpawnOptions opts;
  opts.program = path;
  opts.args = args;
  opts.env = core::currentEnv();
  opts.stdinFd = pipe->read.get();
  opts.stdoutFd = devnull.get();
  opts.stderrFd = devnull.get();
  opts.ownGroup = true;  // what it starts is stopped with it
  auto child = core::Process::spawn(opts);
  if (!child) return core::wrap("clipboard", child.error());
  pipe->read.reset();
  auto written = writeAll(pipe->write.get(), text, deadline);
  pipe->write.reset();  // end of input: the program can finish
  if (!child->waitExited(left(deadline)) || (written && written->code == ETIMEDOUT)) {
    child->signal(SIGKILL);
    child->wait();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(kClipboardDeadline).count();
    const std::string name = path.substr(path.rfind('/') + 1);
    return core::Error{name + " still ran after " + std::to_string(secs) + "s and was stopped", ETIMEDOUT};
  }
  const core::ExitStatus status = child->wait();
  if (auto err = status.error()) return core::wrap(path, *err);
  if (written) return written;
  return std::nullopt;
}

}  // namespace

std::optional<core::Error> writeClipboard(const std::string& text) {
  // Each program found is tried in turn until one takes the text (one may be installed but
  // have no display to reach), within one deadline for them all.
  const auto deadline = Clock::now() + kClipboardDeadline;
  std::optional<core::Error> err;
  for (const auto& p : clipboardPrograms()) {
    auto path = core::lookPath(p.name);
    if (!path) continue;
    auto failed = runClipboard(*path, p.args, text, deadline);
    if (!failed) return std::nullopt;
    err = err ? core::Error{err->text + "; " + failed->text, failed->code} : *failed;
    if (failed->code == ETIMEDOUT || Clock::now() >= deadline) break;
  }
  if (err) return err;
  return core::Error{"clip is not installed", 0};
}

std::string base64(std::string_view bytes) { return core::base64Encode(bytes); }

core::Result<std::string> osc52Sequence(std::string_view text) {
  if (text.size() > kOsc52MaxText) {
    return core::fail(core::Error{"the reply (" + std::to_string(text.size()) + " bytes) is over the " +
                                      std::to_string(kOsc52MaxText) +
                                      "-byte limit of a terminal copy (OSC 52)",
                                  0});
  }
  // "c": the clipboard selection. BEL ends it: older terminals do not know ST here.
  return "\x1b]52;c;" + base64(text) + "\x07";
}

ClipboardRoute clipboardRoute(ClipboardMode mode, bool remote) {
  switch (mode) {
    case ClipboardMode::Osc52:
      return ClipboardRoute::Terminal;
    case ClipboardMode::Program:
      return ClipboardRoute::Program;
    case ClipboardMode::Auto:
      break;
  }
  // Over SSH a clipboard program writes the server's clipboard, not the one the user sees: the
  // terminal comes first, and a program only gets a text too long for it.
  return remote ? ClipboardRoute::TerminalThenProgram : ClipboardRoute::ProgramThenTerminal;
}

ClipboardResult copyText(const std::string& text, ClipboardRoute route,
                         const std::function<std::optional<core::Error>(const std::string&)>& program) {
  std::optional<core::Error> programErr;
  if (route == ClipboardRoute::TerminalThenProgram) {
    auto seq = osc52Sequence(text);
    if (seq) return {std::nullopt, std::move(*seq)};
    if (auto err = program(text)) return {core::Error{seq.error().text + "; " + err->text, 0}, {}};
    return {};
  }
  if (route != ClipboardRoute::Terminal) {
    programErr = program(text);
    if (!programErr || route == ClipboardRoute::Program) return {programErr, {}};
  }
  auto seq = osc52Sequence(text);
  if (seq) return {std::nullopt, std::move(*seq)};
  if (programErr) return {core::Error{programErr->text + "; " + seq.error().text, 0}, {}};
  return {seq.error(), {}};
}

Cmd Model::copyLastReply() {
  if (copying) {
    setHint("Not copied: a copy is still running.");
    return Cmd::none();
  }
  // A reply longer than the transcript keeps is copied as it is kept: its newest part.
  const Entry* reply = script->lastAgent();
  // Copied as shown: what the runtime sent may hold sequences a paste would act on.
  const std::string text = reply ? sanitizeCopy(reply->body.str()) : std::string();
  if (trim(text).empty()) {
    return Cmd::fn([]() -> std::optional<Msg> {
      return Msg{ClipboardMsg{false, core::Error{"there is no reply to copy yet", 0}, {}}};
    });
  }
  copying = true;  // until its ClipboardMsg comes back
  const std::uint64_t notKept = reply->body.droppedFront();
  const ClipboardRoute route = clipboardRoute(opts.settings.clipboard, opts.settings.remote);
  return Cmd::fn([text, route, notKept]() -> std::optional<Msg> {
    ClipboardResult r = copyText(text, route, writeClipboard);
    return Msg{ClipboardMsg{!r.err.has_value(), r.err, std::move(r.terminal), notKept}};
  });
}

}  // namespace ui
