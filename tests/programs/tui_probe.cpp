// A tiny app on the program loop, driven by the end-to-end tests: it draws a few lines,
// shows the last key, quits on "q" or on a signal, suspends itself on "z", and crashes on "!"
// (a null write) or on "O" (a stack overflow) so the tests can check that the terminal comes
// back in every case.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tui/program.h"
#include "tui/style.h"

namespace {

volatile bool gBottom = false;  // never set: keeps the compiler from seeing an endless recursion

// Recurses until the stack runs out.
[[gnu::noinline]] int dive(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (gBottom) return frame[0];
  return dive(depth + 1) + frame[0];
}

struct Probe {
  using Msg = std::variant<tui::KeyMsg, tui::MouseMsg, tui::PasteMsg, tui::WindowSizeMsg,
                           tui::BackgroundColorMsg, tui::SignalMsg>;
  using Cmd = tui::Cmd<Msg>;

  std::string lastKey = "none";
  std::string lastMouse = "none";
  int width = 0, height = 0;
  int signal = 0;

  Cmd init() { return Cmd::none(); }

  Cmd update(Msg&& msg) {
    if (auto* k = std::get_if<tui::KeyMsg>(&msg)) {
      lastKey = k->name;
      if (k->name == "q") return Cmd::quit();
      if (k->name == "z") return Cmd::suspend();
      if (k->name == "!") {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
      }
      if (k->name == "O") lastKey = std::to_string(dive(0));
    } else if (auto* m = std::get_if<tui::MouseMsg>(&msg)) {
      lastMouse = std::to_string(m->x) + "," + std::to_string(m->y);
    } else if (auto* s = std::get_if<tui::WindowSizeMsg>(&msg)) {
      width = s->width;
      height = s->height;
    } else if (auto* sig = std::get_if<tui::SignalMsg>(&msg)) {
      signal = sig->signal;
      return Cmd::quit();
    }
    return Cmd::none();
  }

  tui::View view() {
    tui::View v;
    v.windowTitle = "tui_probe";
    v.content = "\x1b[1mtui_probe ready\x1b[0m\n";
    v.content += "pid: " + std::to_string(::getpid()) + "\n";
    v.content += "size: " + std::to_string(width) + "x" + std::to_string(height) + "\n";
    v.content += "last key: [" + lastKey + "]\n";
    v.content += "last mouse: [" + lastMouse + "]\n";
    v.content += tui::Style().foreground(tui::hex("#e5c07b")).render("日本語 ⣾") + " wide text";
    v.cursor = tui::Cursor{0, 6};
    return v;
  }
};

}  // namespace

int main() {
  Probe probe;
  tui::Program<Probe> program(probe);
  auto result = program.run();
  if (!result) {
    std::fprintf(stderr, "tui_probe: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("tui_probe exited cleanly (signal %d)\n", probe.signal);
  return 0;
}
