// An image from the clipboard for the next prompt (Alt+V, for a runtime that takes
// attachments): a clipboard program asked for PNG data, read off the loop, bounded in size and
// time; the prompt gets a label where the image goes, and the image travels beside the text.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "core/process.h"
#include "ui/session/model.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;
// Shared by all the programs tried for one image, not granted to each. The timeout message in
// runReader spells out the 3 seconds, so the two change together.
constexpr auto kReadDeadline = std::chrono::seconds(3);

struct ImageProgram {
  const char* name;
  std::vector<std::string> args;
};

const std::vector<ImageProgram>& imagePrograms() {
  // Tried in this order; the arguments make each write the image to standard output, where
  // runReader collects it.
  static const std::vector<ImageProgram> kPrograms{
      {"wl-paste", {"--no-newline", "--type", "image/png"}},
      {"xclip", {"-selection", "clipboard", "-target", "image/png", "-out"}},
      {"pngpaste", {"-"}},
  };
  return kPrograms;
}

// What `path` writes on its standard output, up to `limit` bytes, within the deadline.
core::Result<std::string> runReader(const std::string& path, const std::vector<std::string>& args,
                                    std::size_t limit, Clock::time_point deadline) {
  auto pipe = core::openPipe();
  if (!pipe) return core::fail(core::wrap("clipboard", pipe.error()));
  // Opened for both directions because the same descriptor serves as the program's input and its
  // error output.
  core::UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return core::fail(core::systemError("clipboard: /dev/null", errno));
  core::SpawnOptions opts;
  opts.program = path;
  opts.args = args;
  opts.env = core::currentEnv();
  opts.stdinFd = devnull.get();
  opts.stdoutFd = pipe->write.get();
  opts.stderrFd = devnull.get();
  opts.ownGroup = true;
  auto child = core::Process::spawn(opts);
  if (!child) return core::fail(core::wrap("clipboard", child.error()));
  // While this process holds the write end, the read below never sees end of input, and the loop
  // would last until the deadline.
  pipe->write.reset();
  std::string out;
  const std::string name = path.substr(path.rfind('/') + 1);
  // The wait after the kill collects the ended process before the error goes back.
  auto stop = [&](std::string why) {
    child->signal(SIGKILL);
    child->wait();
    return core::fail(std::move(why));
  };
  for (;;) {
    // Worked out again on each pass, so a program that trickles data gains no time. Zero or less
    // skips the poll and counts as a timeout.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{pipe->read.get(), POLLIN, 0};
    const int rc = ms > 0 ? ::poll(&p, 1, static_cast<int>(ms)) : 0;
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return stop(name + " did not finish within 3 s");
    char buf[65536];
    const ssize_t n = ::read(pipe->read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Exactly `limit` bytes are accepted. The check follows the append, so `out` can pass the
    // limit by at most one buffer, 65536 bytes.
    if (out.size() > limit)
      return stop("the clipboard image is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB");
  }
  if (auto err = child->wait().error()) return core::fail(name + ": " + err->text);
  return out;
}

core::Result<std::string> readClipboardImage(std::size_t limit) {
  const auto deadline = Clock::now() + kReadDeadline;
  std::optional<core::Error> err;
  for (const auto& p : imagePrograms()) {
    auto path = core::lookPath(p.name);
    if (!path) continue;
    auto got = runReader(*path, p.args, limit, deadline);
    // A normal exit is not enough: the output must start with the PNG signature, or the next
    // program is tried.
    if (got && got->starts_with("\x89PNG\r\n\x1a\n")) return got;
    // An oversized image ends the search. It is recognised by the words "larger than" in
    // runReader's message, so that wording must stay in step.
    if (!got && got.error().text.find("larger than") != std::string::npos) return got;
    // Overwritten on each failure: the error reported is that of the last program that ran.
    err = got ? core::Error{"the clipboard holds no image", 0} : got.error();
  }
  if (err) return core::fail(*err);
  return core::fail("no clipboard program that reads images is installed (wl-paste, xclip, pngpaste)");
}

}  // namespace

Cmd Model::attachClipboardImage() {
  setHint("Reading an image from the clipboard…");
  // Captures nothing of the model: the outcome travels back in the message, and the composer
  // changes only in on().
  return Cmd::fn([]() -> std::optional<Msg> {
    auto got = readClipboardImage(kMaxClipboardImageBytes);
    ClipboardImageMsg m;
    if (got)
      m.png = std::move(*got);
    else
      m.err = got.error().text;
    return Msg{std::move(m)};
  });
}

Cmd Model::on(ClipboardImageMsg&& m) {
  if (!m.err.empty()) {
    setHint("No image attached: " + m.err + ".");
    return Cmd::none();
  }
  // attachClipboardPng is given the attachments and the image and returns the label; the blank
  // keeps the next typed word apart from it.
  composer.input.insert(attachClipboardPng(composer.attachments, m.png) + " ");
  setHint("Image attached from the clipboard; it goes with the prompt while its label stays.");
  return syncMention();
}

}  // namespace ui
