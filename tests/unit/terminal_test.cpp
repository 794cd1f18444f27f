#include "tui/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace tui {
namespace {

TEST(Terminal, FallbackSizeReadsColumnsAndLinesOnlyWhenBothAreNumbers) {
  struct Case {
    const char *columns, *lines;
    int w, h;
  };
  const Case cases[] = {
      {"120", "40", 120, 40}, {"120", nullptr, 80, 24}, {"wide", "40", 80, 24},
      {"0", "40", 80, 24},    {"", "", 80, 24},         {"100x", "30", 80, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.columns ? c.columns : "-") + " " + (c.lines ? c.lines : "-"));
    if (c.columns)
      ::setenv("COLUMNS", c.columns, 1);
    else
      ::unsetenv("COLUMNS");
    if (c.lines)
      ::setenv("LINES", c.lines, 1);
    else
      ::unsetenv("LINES");
    const TermSize s = fallbackSize();
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
  }
  ::unsetenv("COLUMNS");
  ::unsetenv("LINES");
}

TEST(Terminal, OpenRejectsWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto t = Terminal::open(fds[0], fds[1]);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "not a terminal: standard input must be a terminal");
  ::close(fds[0]);
  ::close(fds[1]);
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A child enters raw mode on a pty, pushes the keyboard flags and dies of a fatal signal:
// the terminal must be back to cooked mode with every mode off, and the signal must still
// kill the child.
TEST(Terminal, FatalSignalsRestoreTheTerminalAndStillKill) {
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    SCOPED_TRACE(sig);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before {};
    ::tcgetattr(slave, &before);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(master);
      auto t = Terminal::open(slave, slave);
      if (!t || !(*t)->enter() || !(*t)->pushKeyboardFlags()) ::_exit(3);
      (*t)->noteAlternateScroll(true);
      ::raise(sig);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    struct termios after {};
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    ::close(slave);
    const std::string out = readAll(master);
    ::close(master);
    // Alternate scroll, which the surface turns off while the mouse is released, back on.
    const std::string reset = "\x1b[?1007h" + std::string(resetSequence(true));
    ASSERT_GE(out.size(), reset.size());
    EXPECT_EQ(out.substr(out.size() - reset.size()), reset);
    EXPECT_NE(out.find("\x1b[>4;2m"), std::string::npos);  // modified keys were asked for
  }
}

// While another program has the terminal: cooked mode, every mode off, and the keys that
// signal the foreground group (Ctrl+C, Ctrl+\, Ctrl+Z) do nothing to us; afterwards raw mode
// and our modes are back, and those signals are forwarded again.
TEST(Terminal, HandOverGivesTheTerminalAwayAndTakesItBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(master);
    auto t = Terminal::open(slave, slave);
    if (!t || !(*t)->enter() || !(*t)->pushKeyboardFlags()) ::_exit(3);
    bool cooked = false;
    auto st = (*t)->handOver([&] {
      struct termios now {};
      ::tcgetattr(slave, &now);
      cooked = (now.c_lflag & ICANON) && (now.c_lflag & ISIG);
      ::raise(SIGINT);
      ::raise(SIGQUIT);
      ::raise(SIGTSTP);
      (void)!::write(slave, "<ran>", 5);
    });
    if (!st || !cooked) ::_exit(4);
    if (!(*t)->takeSignals().empty()) ::_exit(5);
    struct termios now {};
    ::tcgetattr(slave, &now);
    if (now.c_lflag & ICANON) ::_exit(6);
    ::raise(SIGINT);
    const auto sigs = (*t)->takeSignals();
    if (sigs.size() != 1 || sigs[0] != SIGINT) ::_exit(7);
    (*t)->restore();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(slave);
  const std::string out = readAll(master);
  ::close(master);
  const std::string reset(resetSequence(true));
  const std::size_t handed = out.find(reset);
  const std::size_t ran = out.find("<ran>");
  ASSERT_NE(handed, std::string::npos);
  ASSERT_NE(ran, std::string::npos);
  EXPECT_LT(handed, ran);
  EXPECT_NE(out.find("\x1b[?1004h", ran), std::string::npos);  // focus reports on again
}

TEST(Terminal, ResetSequenceTurnsEveryModeOff) {
  const std::string reset(resetSequence(false));
  for (const char* mode : {"\x1b[?1002l", "\x1b[?1006l", "\x1b[?2004l", "\x1b[?1004l", "\x1b[?25h",
                           "\x1b[?1049l", "\x1b[m", "\x1b[>4m"}) {
    SCOPED_TRACE(mode + 1);
    EXPECT_NE(reset.find(mode), std::string::npos);
  }
  EXPECT_EQ(reset.find("\x1b[<u"), std::string::npos);
  EXPECT_EQ(std::string(resetSequence(true)).rfind("\x1b[<u", 0), 0u);  // popped before leaving the screen
}

}  // namespace
}  // namespace tui
