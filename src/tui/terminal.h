#pragma once
// The only module that touches the terminal's file descriptors, termios and signals.
//
// Invariants:
//  - While a Terminal is entered, every way out restores the terminal: restore() (also run by
//    the destructor), and the fatal signals SIGSEGV/SIGBUS/SIGFPE/SIGILL/SIGABRT, whose handler
//    writes a prepared reset string and the saved termios (async-signal-safe) before the
//    signal takes its default action.
//  - SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGTSTP and SIGCONT only write their number to a pipe
//    (the self-pipe trick); the owner of the loop reads them with takeSignals(). A stop
//    request is therefore served by suspend(), which hands the terminal back first.
//  - One Terminal is entered at a time in a process (signal handlers are process-wide).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

// What a terminal call failed with: a one-line text and, when a system call failed, its errno
// (so the loop can tell "nothing to read after all" from a lost terminal).
struct TermError {
  std::string text;
  int code = 0;  // errno of the failed call, 0 when none

  bool is(int errnoValue) const { return code != 0 && code == errnoValue; }
};

template <typename T>
using TermResult = std::expected<T, TermError>;
using TermStatus = std::expected<void, TermError>;

struct TermSize {
  int width = 80, height = 24;
};

// The size when the terminal cannot tell: COLUMNS and LINES when both are positive numbers,
// else 80 × 24.
TermSize fallbackSize();

class Terminal {
 public:
  // Fails with a one-line error when either descriptor is not a terminal.
  static TermResult<std::unique_ptr<Terminal>> open(int inFd, int outFd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode, signal handlers, bracketed paste, hidden cursor, the window title saved, and
  // the keyboard-protocol query. The alternate screen and mouse modes follow each frame.
  TermStatus enter();
  // Undoes enter(); safe to call more than once.
  void restore();
  // Job control: hands the terminal back as restore() would, stops the process, and once it
  // is continued takes the terminal again. The caller repaints everything.
  TermStatus suspend();
  // Hands the terminal to another program for as long as `run` takes (it starts one and
  // waits for it): handed back as suspend() does, with this process ignoring SIGINT, SIGQUIT
  // and SIGTSTP meanwhile so the keys typed there reach only that program; then taken again.
  // The caller repaints everything.
  TermStatus handOver(const std::function<void()>& run);
  // Raw mode and input modes again after a stop this process did not ask for (SIGSTOP from
  // outside, then SIGCONT): whoever ran meanwhile may have reset them.
  TermStatus resume();

  // The keyboard disambiguation flag: pushed once the terminal answered the query, popped on
  // every exit path.
  TermStatus pushKeyboardFlags();

  // The terminal's own alternate-scroll setting, from its answer to the query at enter():
  // when on, every exit path turns it on again.
  void noteAlternateScroll(bool on);

  TermSize size() const;
  // Writes everything (retrying short writes and EINTR).
  TermStatus write(std::string_view bytes);
  // Reads what is available after poll() reported input; 0 means end of input. An error
  // with code EAGAIN means nothing was there after all.
  TermResult<std::size_t> read(char* buf, std::size_t cap);

  int inFd() const { return inFd_; }
  int signalFd() const;
  // Signals received since the last call, in order.
  std::vector<int> takeSignals();

 private:
  Terminal(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {}
  // The terminal as the shell left it (modes off, saved settings), and ours again.
  void release();
  TermStatus takeBack();
  int inFd_, outFd_;
  bool entered_ = false;
};

// The bytes that put a terminal back to normal: modes off, normal screen, cursor shown,
// default colours. With `popKeyboard` the keyboard flag pushed at start is popped first.
std::string_view resetSequence(bool popKeyboard);

}  // namespace tui
