// Copying the agent's last reply: the system clipboard program gets the text on its standard
// input. The program runs directly (never through a shell), its output is discarded so it
// cannot draw over the screen, and only a clean exit counts as success. Where no program can
// reach the user's clipboard (over SSH, on a machine without one) the terminal is asked to
// copy it instead (OSC 52).
#include "ui/input/clipboard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/process.h"
#include "ui/session/model.h"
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

std::optional<core::Error> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::systemError("clipboard input", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<core::Error> runClipboard(const std::string& path, const std::vector<std::string>& args,
                                        const std::string& text) {
  core::ignoreSigpipe();
  auto pipe = core::openPipe();
  if (!pipe) return core::wrap("clipboard", pipe.error());
  core::UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devnull) return core::systemError("clipboard: /dev/null", errno);
  core::SpawnOptions opts;
  opts.program = path;
  opts.args = args;
  opts.env = core::currentEnv();
  opts.stdinFd = pipe->read.get();
  opts.stdoutFd = devnull.get();
  opts.stderrFd = devnull.get();
  auto child = core::Process::spawn(opts);
  if (!child) return core::wrap("clipboard", child.error());
  pipe->read.reset();
  auto written = writeAll(pipe->write.get(), text);
  pipe->write.reset();  // end of input: the program can finish
  const core::ExitStatus status = child->wait();
  if (auto err = status.error()) return core::wrap(path, *err);
  if (written) return written;
  return std::nullopt;
}

}  // namespace

std::optional<core::Error> writeClipboard(const std::string& text) {
  for (const auto& p : clipboardPrograms()) {
    auto path = core::lookPath(p.name);
    if (!path) continue;
    return runClipboard(*path, p.args, text);
  }
  return core::Error{"clip is not installed", 0};
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]),
               c = static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[a >> 2];
    out += kDigits[((a & 3) << 4) | (b >> 4)];
    out += kDigits[((b & 15) << 2) | (c >> 6)];
    out += kDigits[c & 63];
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = left == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    out += kDigits[a >> 2];
    out += kDigits[((a & 3) << 4) | (b >> 4)];
    out += left == 2 ? kDigits[(b & 15) << 2] : '=';
    out += '=';
  }
  return out;
}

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
  // Over SSH a clipboard program writes the server's clipboard, never the one the user sees.
  return remote ? ClipboardRoute::Terminal : ClipboardRoute::ProgramThenTerminal;
}

ClipboardResult copyText(const std::string& text, ClipboardRoute route,
                         const std::function<std::optional<core::Error>(const std::string&)>& program) {
  std::optional<core::Error> programErr;
  if (route != ClipboardRoute::Terminal) {
    programErr = program(text);
    if (!programErr || route == ClipboardRoute::Program) return {programErr, {}};
  }
  auto seq = osc52Sequence(text);
  if (seq) return {std::nullopt, std::move(*seq)};
  if (programErr) return {core::Error{programErr->text + "; " + seq.error().text, 0}, {}};
  return {seq.error(), {}};
}

Cmd Model::copyLastReply() const {
  // A reply longer than the transcript keeps is copied as it is kept: its newest part.
  const Entry* reply = script->lastAgent();
  const std::string text = reply ? reply->body.str() : std::string();
  if (trim(text).empty()) {
    return Cmd::fn([]() -> std::optional<Msg> {
      return Msg{ClipboardMsg{false, core::Error{"there is no reply to copy yet", 0}, {}}};
    });
  }
  const std::uint64_t notKept = reply->body.droppedFront();
  const ClipboardRoute route = clipboardRoute(opts.settings.clipboard, opts.settings.remote);
  return Cmd::fn([text, route, notKept]() -> std::optional<Msg> {
    ClipboardResult r = copyText(text, route, writeClipboard);
    return Msg{ClipboardMsg{!r.err.has_value(), r.err, std::move(r.terminal), notKept}};
  });
}

}  // namespace ui
