// Scenario files script the runtime exactly, for end-to-end tests. One entry per line:
//
//   # a comment               ignored, as are blank lines
//   {"t":"ready",...}         a line starting with "{" is written to standard output as is
//                             (byte for byte, so it may be a broken frame on purpose)
//   raw TEXT                  TEXT written as one line as is (prose, escapes, anything)
//   stderr TEXT               TEXT written as one line to standard error
//   wait KIND                 wait until a frame of kind KIND arrives on standard input;
//                             frames of other kinds that arrive meanwhile are ignored
//   sleep MS                  pause for MS milliseconds
//   exit CODE                 exit at once with status CODE
//
// After the last entry the runtime goes on as the ordinary scripted agent. Every frame written
// counts towards --exit-after.
#include "scenario.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

namespace demo {

namespace {

std::string afterWord(const std::string& line, std::size_t wordLen) {
  if (line.size() <= wordLen) return {};
  return line.substr(wordLen + 1);
}

bool startsWithWord(const std::string& line, const std::string& word) {
  return line.compare(0, word.size(), word) == 0 && (line.size() == word.size() || line[word.size()] == ' ');
}

}  // namespace

std::string playScenario(const std::string& path, Inbox& in, Outbox& out) {
  std::ifstream file(path);
  if (!file) return "cannot read the scenario " + path;
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line[first] == '{') {
      out.raw(line.substr(first));
    } else if (startsWithWord(line, "raw")) {
      out.raw(afterWord(line, 3));
    } else if (startsWithWord(line, "stderr")) {
      std::cerr << afterWord(line, 6) << std::endl;
    } else if (startsWithWord(line, "wait")) {
      const std::string kind = afterWord(line, 4);
      for (;;) {
        Inbound got = *in.next();
        if (got.eof) {
          out.flush();
          std::_Exit(0);
        }
        if (got.kind == kind) break;
      }
    } else if (startsWithWord(line, "sleep")) {
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(afterWord(line, 5).c_str())));
    } else if (startsWithWord(line, "exit")) {
      out.flush();
      std::_Exit(std::atoi(afterWord(line, 4).c_str()));
    } else {
      return path + ":" + std::to_string(number) + ": unknown entry: " + line;
    }
  }
  return {};
}

}  // namespace demo
