// Copying the agent's last reply: the system clipboard program gets the text on its standard
// input. The program runs directly (never through a shell), its output is discarded so it
// cannot draw over the screen, and only a clean exit counts as success.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/process.h"
#include "ui/model.h"
#include "ui/strings.h"

namespace ui {

namespace {

struct clipboardProgram {
  const char* name;
  std::vector<std::string> args;
};

// "clip" first; elsewhere the usual clipboard programs stand in for it.
const std::vector<clipboardProgram>& clipboardPrograms() {
  static const std::vector<clipboardProgram> programs{
      {"clip", {}},
      {"wl-copy", {}},
      {"xclip", {"-selection", "clipboard"}},
      {"xsel", {"--clipboard", "--input"}},
      {"pbcopy", {}},
  };
  return programs;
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
  auto pipe = core::OpenPipe();
  if (!pipe) return core::wrap("clipboard", pipe.error());
  core::UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devnull) return core::systemError("clipboard: /dev/null", errno);
  core::SpawnOptions opts;
  opts.program = path;
  opts.args = args;
  opts.env = core::CurrentEnv();
  opts.stdinFd = pipe->read.get();
  opts.stdoutFd = devnull.get();
  opts.stderrFd = devnull.get();
  auto child = core::Process::Spawn(opts);
  if (!child) return core::wrap("clipboard", child.error());
  pipe->read.reset();
  auto written = writeAll(pipe->write.get(), text);
  pipe->write.reset();  // end of input: the program can finish
  const core::ExitStatus status = child->Wait();
  if (auto err = status.error()) return core::wrap(path, *err);
  if (written) return written;
  return std::nullopt;
}

}  // namespace

std::optional<core::Error> writeClipboard(const std::string& text) {
  for (const auto& p : clipboardPrograms()) {
    auto path = core::LookPath(p.name);
    if (!path) continue;
    return runClipboard(*path, p.args, text);
  }
  return core::Error{"clip is not installed", 0};
}

Cmd Model::copyLastReply() const {
  // A reply longer than the transcript keeps is copied as it is kept: its newest part.
  const entry* reply = script->lastAgent();
  const std::string text = reply ? reply->body.str() : std::string();
  if (trim(text).empty()) {
    return Cmd::fn([]() -> std::optional<Msg> {
      return Msg{clipboardMsg{false, core::Error{"there is no reply to copy yet", 0}}};
    });
  }
  const std::uint64_t notKept = reply->body.droppedFront();
  return Cmd::fn([text, notKept]() -> std::optional<Msg> {
    auto err = writeClipboard(text);
    return Msg{clipboardMsg{!err.has_value(), err, notKept}};
  });
}

}  // namespace ui
