#include "tui/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tui {

namespace {

// Sync off (a frame cut short must not freeze the screen), mouse off, paste off, focus
// reports off, modified keys back to the terminal's default (xterm's modifyOtherKeys), default
// colours, no hyperlink open (a frame cut short may have left one), cursor shown, normal
// screen, window title popped (XTWINOPS 23).
#define KORVANE_RESET_TAIL                                                                       \
  "\x1b[?2026l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1000l\x1b[?2004l\x1b[?1004l\x1b[m\x1b[?25h" \
  "\x1b]8;;\x1b\\\x1b[>4m\x1b[?1049l\x1b[23;0t"
constexpr char kReset[] = KORVANE_RESET_TAIL;
// The kitty keyboard flags are kept per screen: pop them before leaving the alternate one.
constexpr char kResetPop[] = "\x1b[<u" KORVANE_RESET_TAIL;
#undef KORVANE_RESET_TAIL

// Bracketed paste on, focus reports on (CSI I / CSI O), cursor hidden, window title pushed
// (XTWINOPS 22), then the kitty keyboard-protocol query (CSI ? u; terminals without it stay
// silent), xterm's modified keys (modifyOtherKeys 2, so Alt+Enter and Shift+Enter arrive as
// themselves where the kitty protocol is not acknowledged; turned off again when it is), and
// the alternate-scroll query (DECRQM 1007), whose answer says what to restore.
constexpr char kEnter[] = "\x1b[?2004h\x1b[?1004h\x1b[?25l\x1b[22;0t\x1b[?u\x1b[>4;2m\x1b[?1007$p";
// What resume() sets again: it may run while the modes are still on, so nothing that
// stacks (the title push, the keyboard flags).
constexpr char kResume[] = "\x1b[?2004h\x1b[?1004h\x1b[?25l";
constexpr char kModifiedKeys[] = "\x1b[>4;2m";
// Alternate scroll (wheel as arrow keys while mouse reporting is off) back on.
constexpr char kAltScrollOn[] = "\x1b[?1007h";

constexpr int kForwarded[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGTSTP, SIGCONT};
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// State the signal handlers read. Written only while no handler is installed, except
// `keyboardPushed`, which is a single sig_atomic_t.
struct SignalState {
  int outFd = -1;
  int inFd = -1;
  int pipeRead = -1;
  int pipeWrite = -1;
  struct termios saved {};
  volatile sig_atomic_t keyboardPushed = 0;
  // The terminal reported alternate scroll on: every exit turns it on again, since the
  // surface turns it off while the mouse is released.
  volatile sig_atomic_t altScrollOn = 0;
  volatile sig_atomic_t active = 0;
  struct sigaction oldForwarded[std::size(kForwarded)]{};
  struct sigaction oldFatal[std::size(kFatal)]{};
  stack_t oldAltStack{};
  bool altStackSet = false;
};
SignalState g;

// The fatal-signal handler runs here: after a stack overflow the thread's own stack has no
// room left for it, and the terminal would stay raw in the alternate screen. Static, so the
// handler never depends on the heap. The size is a fixed generous amount: the handler only
// writes a short sequence and calls tcsetattr.
alignas(16) char gAltStack[64 * 1024];

void writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd pfd {
          fd, POLLOUT, 0
        };
        ::poll(&pfd, 1, 100);
        continue;
      }
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: the reset for the terminal as it is now.
void writeReset(int fd) {
  if (g.altScrollOn) writeAll(fd, kAltScrollOn, sizeof kAltScrollOn - 1);
  const std::string_view reset = resetSequence(g.keyboardPushed != 0);
  writeAll(fd, reset.data(), reset.size());
}

void onForwarded(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (g.pipeWrite >= 0) (void)!::write(g.pipeWrite, &b, 1);
  errno = saved;
}

// Async-signal-safe: write, tcsetattr, then the default action.
void onFatal(int sig) {
  if (g.active) {
    g.active = 0;
    writeReset(g.outFd);
    ::tcsetattr(g.inFd, TCSANOW, &g.saved);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// "<what>: <strerror>", keeping the errno.
std::unexpected<TermError> sysError(std::string_view what, int err = errno) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  return std::unexpected(TermError{std::move(text), err});
}

std::unexpected<TermError> fail(std::string text) { return std::unexpected(TermError{std::move(text), 0}); }

struct termios rawFrom(const struct termios& saved) {
  struct termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool parsePositive(const char* s, int& out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno != 0 || *end != '\0' || v <= 0 || v > 100000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

std::string_view resetSequence(bool popKeyboard) {
  return popKeyboard ? std::string_view(kResetPop, sizeof kResetPop - 1)
                     : std::string_view(kReset, sizeof kReset - 1);
}

TermSize fallbackSize() {
  TermSize s;
  int w = 0, h = 0;
  if (parsePositive(std::getenv("COLUMNS"), w) && parsePositive(std::getenv("LINES"), h)) {
    s.width = w;
    s.height = h;
  }
  return s;
}

TermResult<std::unique_ptr<Terminal>> Terminal::open(int inFd, int outFd) {
  if (!::isatty(inFd)) return fail("not a terminal: standard input must be a terminal");
  if (!::isatty(outFd)) return fail("not a terminal: standard output must be a terminal");
  return std::unique_ptr<Terminal>(new Terminal(inFd, outFd));
}

Terminal::~Terminal() { restore(); }

TermStatus Terminal::enter() {
  if (entered_) return {};
  if (g.active) return fail("terminal: another terminal session is active in this process");
  struct termios saved {};
  if (::tcgetattr(inFd_, &saved) != 0) return sysError("terminal: reading its settings");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return sysError("terminal: signal pipe");

  g.outFd = outFd_;
  g.inFd = inFd_;
  g.saved = saved;
  g.pipeRead = fds[0];
  g.pipeWrite = fds[1];
  g.keyboardPushed = 0;
  g.altScrollOn = 0;

  const struct termios raw = rawFrom(saved);
  if (::tcsetattr(inFd_, TCSANOW, &raw) != 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    g.pipeRead = g.pipeWrite = -1;
    return sysError("terminal: entering raw mode", err);
  }
  g.active = 1;
  entered_ = true;

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onForwarded;
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kForwarded); ++i) ::sigaction(kForwarded[i], &sa, &g.oldForwarded[i]);
  // The signal stack serves the thread that runs the loop, which is the one that enters.
  stack_t alt{};
  alt.ss_sp = gAltStack;
  alt.ss_size = sizeof gAltStack;
  g.altStackSet = ::sigaltstack(&alt, &g.oldAltStack) == 0;
  struct sigaction fatal {};
  sigemptyset(&fatal.sa_mask);
  fatal.sa_handler = onFatal;
  fatal.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (std::size_t i = 0; i < std::size(kFatal); ++i) ::sigaction(kFatal[i], &fatal, &g.oldFatal[i]);

  if (auto st = write(std::string_view(kEnter, sizeof kEnter - 1)); !st) return st;
  return {};
}

void Terminal::restore() {
  if (!entered_) return;
  entered_ = false;
  writeReset(outFd_);
  ::tcsetattr(inFd_, TCSADRAIN, &g.saved);
  g.active = 0;
  for (std::size_t i = 0; i < std::size(kForwarded); ++i)
    ::sigaction(kForwarded[i], &g.oldForwarded[i], nullptr);
  for (std::size_t i = 0; i < std::size(kFatal); ++i) ::sigaction(kFatal[i], &g.oldFatal[i], nullptr);
  if (g.altStackSet) ::sigaltstack(&g.oldAltStack, nullptr);
  g.altStackSet = false;
  ::close(g.pipeRead);
  ::close(g.pipeWrite);
  g.pipeRead = g.pipeWrite = -1;
  g.keyboardPushed = 0;
}

void Terminal::release() {
  writeReset(outFd_);
  g.keyboardPushed = 0;
  ::tcsetattr(inFd_, TCSADRAIN, &g.saved);
}

TermStatus Terminal::takeBack() {
  // Whoever had the terminal may have changed its settings; ours are taken again from the
  // same saved state, and the title and keyboard flags pushed anew.
  const struct termios raw = rawFrom(g.saved);
  if (::tcsetattr(inFd_, TCSANOW, &raw) != 0) return sysError("terminal: entering raw mode");
  return write(std::string_view(kEnter, sizeof kEnter - 1));
}

TermStatus Terminal::suspend() {
  if (!entered_) return {};
  release();
  // SIGSTOP rather than SIGTSTP: our own handler would only forward the latter again.
  ::kill(::getpid(), SIGSTOP);
  return takeBack();
}

namespace {

// The keys a program given the terminal handles itself, ignored here meanwhile; put back when
// the scope ends, whichever way it is left.
struct IgnoredKeys {
  static constexpr int kKeys[] = {SIGINT, SIGQUIT, SIGTSTP};
  struct sigaction before[std::size(kKeys)]{};
  IgnoredKeys() {
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < std::size(kKeys); ++i) ::sigaction(kKeys[i], &ignore, &before[i]);
  }
  ~IgnoredKeys() {
    for (std::size_t i = 0; i < std::size(kKeys); ++i) ::sigaction(kKeys[i], &before[i], nullptr);
  }
  IgnoredKeys(const IgnoredKeys&) = delete;
  IgnoredKeys& operator=(const IgnoredKeys&) = delete;
};

}  // namespace

TermStatus Terminal::handOver(const std::function<void()>& run) {
  if (!entered_) {
    run();
    return {};
  }
  release();
  // The program that has the terminal now shares our process group: its interrupt, quit and
  // stop keys must reach it alone, not come back to us as a quit or a suspend afterwards.
  {
    const IgnoredKeys ignored;
    run();
  }
  return takeBack();
}

TermStatus Terminal::resume() {
  if (!entered_) return {};
  const struct termios raw = rawFrom(g.saved);
  if (::tcsetattr(inFd_, TCSANOW, &raw) != 0) return sysError("terminal: entering raw mode");
  if (auto st = write(std::string_view(kResume, sizeof kResume - 1)); !st) return st;
  // The kitty flags survive a reset of the other modes; modifyOtherKeys is only for without.
  if (g.keyboardPushed) return {};
  return write(std::string_view(kModifiedKeys, sizeof kModifiedKeys - 1));
}

TermStatus Terminal::pushKeyboardFlags() {
  if (g.keyboardPushed) return {};
  g.keyboardPushed = 1;  // set first: a crash during the write still pops
  // The kitty protocol reports every modified key itself: xterm's modified keys go off.
  return write("\x1b[>4m\x1b[>1u");
}

void Terminal::noteAlternateScroll(bool on) { g.altScrollOn = on ? 1 : 0; }

TermSize Terminal::size() const {
  struct winsize ws {};
  if ((::ioctl(outFd_, TIOCGWINSZ, &ws) == 0 || ::ioctl(inFd_, TIOCGWINSZ, &ws) == 0) && ws.ws_col > 0 &&
      ws.ws_row > 0)
    return TermSize{ws.ws_col, ws.ws_row};
  return fallbackSize();
}

TermStatus Terminal::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(outFd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd pfd {
          outFd_, POLLOUT, 0
        };
        ::poll(&pfd, 1, -1);
        continue;
      }
      return sysError("writing to the terminal");
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

TermResult<std::size_t> Terminal::read(char* buf, std::size_t cap) {
  for (;;) {
    const ssize_t r = ::read(inFd_, buf, cap);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    return sysError("reading from the terminal");
  }
}

int Terminal::signalFd() const { return g.pipeRead; }

std::vector<int> Terminal::takeSignals() {
  std::vector<int> out;
  unsigned char buf[64];
  for (;;) {
    const ssize_t r = ::read(g.pipeRead, buf, sizeof buf);
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) out.push_back(buf[i]);
  }
  return out;
}

}  // namespace tui
