// korvane-demo-runtime: a scripted agent runtime speaking frame protocol v1 on standard input
// and output. It is the peer of the README demo and of the end-to-end tests; see README.md.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "agent.h"
#include "channel.h"
#include "scenario.h"

namespace {

const char* kUsage =
    "usage: korvane-demo-runtime [--scenario FILE] [--flood N] [--exit-after N] [--seed N]\n"
    "                            [--delay-ms MS] [--record FILE] [--pipe] [--markdown]\n"
    "                            [--stamp-file FILE --stamp-count N [--stamp-rate PER_SECOND]]\n";

// Accepts a whole decimal number from 0 up to the largest long and leaves out untouched on
// failure. "12x" fails because text remains after the digits, "" because nothing was read, and
// "-1" because it is negative.
bool parseCount(const char* text, long& out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for one of its own.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  demo::Options opts;
  // Option ids for getopt_long.
  constexpr int kScenario = 1;
  // The ids must be distinct and stay clear of '?', which getopt returns for a bad option, and of
  // -1, which ends the loop.
  constexpr int kFlood = 2;
  constexpr int kExitAfter = 3;
  constexpr int kSeed = 4;
  constexpr int kDelay = 5;
  constexpr int kRecord = 6;
  constexpr int kPipe = 7;
  constexpr int kHelp = 8;
  constexpr int kStampFile = 9;
  constexpr int kStampCount = 10;
  constexpr int kStampRate = 11;
  constexpr int kMarkdown = 12;
  static const option kLongOpts[] = {{"scenario", required_argument, nullptr, kScenario},
                                     {"flood", required_argument, nullptr, kFlood},
                                     {"exit-after", required_argument, nullptr, kExitAfter},
                                     {"seed", required_argument, nullptr, kSeed},
                                     {"delay-ms", required_argument, nullptr, kDelay},
                                     {"record", required_argument, nullptr, kRecord},
                                     {"pipe", no_argument, nullptr, kPipe},
                                     {"help", no_argument, nullptr, kHelp},
                                     {"stamp-file", required_argument, nullptr, kStampFile},
                                     {"stamp-count", required_argument, nullptr, kStampCount},
                                     {"stamp-rate", required_argument, nullptr, kStampRate},
                                     {"markdown", no_argument, nullptr, kMarkdown},
                                     {nullptr, 0, nullptr, 0}};
  int opt;
  // This variant also takes long options with a single dash, so -pipe works like --pipe.
  while ((opt = getopt_long_only(argc, argv, "", kLongOpts, nullptr)) != -1) {
    long value = 0;
    switch (opt) {
      case kScenario:
        opts.scenario = optarg;
        break;
      case kRecord:
        opts.record = optarg;
        break;
      case kStampFile:
        opts.stampFile = optarg;
        break;
      case kPipe:
        break;  // the surface's usual flag; frames on stdio are the only mode
      case kMarkdown:
        opts.markdown = true;
        break;
      case kHelp:
        std::fputs(kUsage, stdout);
        return 0;
      case kFlood:
      case kExitAfter:
      case kSeed:
      case kDelay:
      case kStampCount:
      case kStampRate:
        // All numeric options share this check; the chain below only decides which field receives
        // the value. The last branch stands for kDelay, so a new numeric option needs a branch
        // above it.
        if (!parseCount(optarg, value)) {
          std::cerr << "korvane-demo-runtime: not a count: " << optarg << "\n" << kUsage;
          return 2;
        }
        if (opt == kFlood)
          opts.flood = value;
        else if (opt == kExitAfter)
          opts.exitAfter = value;
        else if (opt == kSeed)
          opts.seed = static_cast<unsigned>(value);
        else if (opt == kStampCount)
          opts.stampCount = value;
        else if (opt == kStampRate)
          opts.stampRate = value;
        else
          opts.delayMs = static_cast<int>(value);
        break;
      default:
        std::fputs(kUsage, stderr);
        return 2;
    }
  }
  if (optind < argc) {
    std::cerr << "korvane-demo-runtime: unexpected argument " << argv[optind] << "\n" << kUsage;
    return 2;
  }
  // Outbox counts a frame after writing it, so a limit of 0 would still let one out. Leaving here
  // keeps the output empty.
  if (opts.exitAfter == 0) return 1;

  // Frames go out whole: one buffered write per frame or per flood.
  static char buffer[1 << 16];
  // Has to come before the first write to stdout. The buffer is static because stdio keeps using
  // it until the process ends.
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  // Must precede the first use of std::cin, which the reader thread makes once it is started.
  std::ios::sync_with_stdio(false);

  demo::Inbox in(opts.record);
  demo::Outbox out(opts.exitAfter);
  // Nothing reaches the queue until the reader runs, so a wait without a timeout in the scenario
  // or the agent would otherwise never end.
  in.start();
  if (!opts.scenario.empty()) {
    if (std::string err = demo::playScenario(opts.scenario, in, out); !err.empty()) {
      std::cerr << "korvane-demo-runtime: " << err << std::endl;
      // std::_Exit skips the stdio flush, so frames already played are pushed out first. It also
      // skips destructors and static cleanup while the reader may still be blocked on std::cin.
      out.flush();
      std::_Exit(2);
    }
  }
  demo::Agent agent(in, out, opts);
  // Does not return, so in and out outlive the agent that was built on them.
  agent.run();
}
