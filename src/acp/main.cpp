// korvane-acp: a runtime for korvane-tui that drives an agent speaking the Agent Client
// Protocol. Frames on standard input and output; the agent is its child.
#include <getopt.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "acp/client.h"
#include "core/subtree.h"

namespace {

const char* kUsage =
    "usage: korvane-acp [--] AGENT [ARGS...]\n"
    "\n"
    "Starts AGENT in the current folder and speaks korvane-tui's frames on standard input and\n"
    "output, the Agent Client Protocol to the agent. korvane-tui -agent 'AGENT ARGS' runs it.\n";

}  // namespace

int main(int argc, char** argv) {
  // A file read or written for the agent passes through buffers of its size several times:
  // kept in the heap between requests instead of mapped afresh for each, they cost no page
  // faults the next time. Only what a session really used stays, up to the trim bound.
  ::mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  acp::Options opts;
  int first = 1;
  if (first < argc && std::string(argv[first]) == "--") {
    ++first;
  } else if (first < argc && argv[first][0] == '-') {
    const std::string a = argv[first];
    if (a == "-h" || a == "-help" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-version" || a == "--version") {
      std::printf("korvane-acp %s\n", std::string(acp::kVersion).c_str());
      return 0;
    }
    std::fprintf(stderr, "korvane-acp: unknown option: %s\n%s", a.c_str(), kUsage);
    return 2;
  }
  if (first >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  opts.agent.assign(argv + first, argv + argc);
  // The agent's and its commands' detached descendants stay this program's to end. Without it
  // (an old kernel), only what stays in their groups is ended.
  (void)core::becomeSubreaper();
  const int status = acp::Client(std::move(opts)).run();
  // The orphan reaper is a detached thread that reads /proc with streams: it must not race
  // the static destructors of a normal exit. Everything the client wrote is flushed by now.
  std::fflush(nullptr);
  ::_exit(status);
}
