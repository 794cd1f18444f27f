// Ctrl+G: the prompt in $VISUAL / $EDITOR. The editor runs while the program loop has handed
// the terminal over (Cmd::handOver): it owns the screen and the keyboard until it exits, and
// runtime frames that arrive meanwhile wait in the bridge's queue.
#include "ui/composer/editor.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/process.h"
#include "ui/base/words.h"
#include "ui/text/strings.h"

namespace ui {

std::string editedText(std::string text) {
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

namespace {

// Removes the file when it goes out of scope.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

core::Status writeAllFd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::systemError("writing the prompt file", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads back what the editor left at `path`, which it may have replaced by anything: a link is
// not followed, a FIFO or device is never waited on (opened non-blocking, then refused unless
// it is a regular file), and at most `maxBytes` are read, so an endless or huge file cannot
// take the memory.
core::Result<std::string> readEditedFile(const std::string& path, std::size_t maxBytes) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ELOOP)
      return core::fail(core::Error{"the editor left a link in place of the prompt file", ELOOP});
    return core::fail(core::systemError("reading the prompt file", errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(core::systemError("reading the prompt file", errno));
  if (!S_ISREG(st.st_mode))
    return core::fail("the editor left something other than a file in place of the prompt file");
  std::string out;
  out.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), maxBytes));
  char buf[65536];
  while (out.size() < maxBytes) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, maxBytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::systemError("reading the prompt file", errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Waits for the editor. When it stops itself (Ctrl+Z inside it) this process stops too, so
// the shell gets its prompt back; once continued (fg) the editor is continued as well.
core::ExitStatus waitInForeground(core::Process& child) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_code != CLD_STOPPED) break;
    siginfo_t taken{};
    (void)::waitid(P_PID, static_cast<id_t>(child.pid()), &taken, WSTOPPED);
    ::kill(::getpid(), SIGSTOP);
    child.signal(SIGCONT);
  }
  return child.wait();
}

}  // namespace

core::Result<std::string> editInEditor(const std::vector<std::string>& command, const std::string& text,
                                       std::size_t maxBytes) {
  if (command.empty()) return core::fail("the editor command is empty");
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // A .md name: most editors then offer prose-friendly settings.
  std::string pattern = (dir / "korvane-prompt-XXXXXX.md").string();
  const int raw = ::mkostemps(pattern.data(), 3, O_CLOEXEC);  // 0600, O_EXCL
  if (raw < 0) return core::fail(core::systemError("creating the prompt file", errno));
  TempFile file{pattern};
  {
    core::UniqueFd fd(raw);
    if (auto st = writeAllFd(fd.get(), text); !st) return core::fail(st.error());
  }

  core::SpawnOptions opts;
  opts.program = command[0];
  opts.args.assign(command.begin() + 1, command.end());
  opts.args.push_back(file.path);
  opts.env = core::currentEnv();
  auto child = core::Process::spawn(opts);
  if (!child) {
    if (child.error().is(ENOENT)) return core::fail(core::Error{"editor not found: " + command[0], ENOENT});
    return core::fail(core::wrap("could not start the editor " + command[0], child.error()));
  }
  const core::ExitStatus status = waitInForeground(*child);
  if (auto err = status.error()) return core::fail("the editor " + command[0] + " ended with " + err->text);
  return readEditedFile(file.path, maxBytes);
}

EditorWork openEditor(const Composer& composer, const Options& opts) {
  auto words = splitWords(opts.settings.editor);
  if (!words || words->empty() || words->front().empty()) {
    const std::string why = !words           ? "it has " + words.error().text
                            : words->empty() ? "it is empty"
                                             : "its program name is empty";
    return {EditorMsg{false, {}, "the editor command cannot be used: " + why}, {}};
  }
  // Every character takes at most 4 bytes, so one byte more than 4 per character the prompt
  // holds is enough to see that the text was longer.
  const std::size_t maxBytes = composer.input.charLimit() * 4 + 1;
  return {std::nullopt, [command = *words, text = composer.input.value(), maxBytes] {
            auto edited = editInEditor(command, text, maxBytes);
            if (!edited) return EditorMsg{false, {}, edited.error().text};
            return EditorMsg{true, editedText(std::move(*edited)), {}};
          }};
}

}  // namespace ui
