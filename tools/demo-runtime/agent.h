#pragma once
// The scripted agent: answers "hello" with "ready", runs a turn per prompt (plan, tool calls with
// streamed output, an approval, a diff, tests, a streamed reply), asks back when the prompt is a
// question, answers every "request_list", ends the running turn on "cancel" and leaves on
// "shutdown". Between its steps it keeps serving the surface, so lists, cancels and amendments
// are answered while a turn runs.
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel.h"

namespace demo {

struct Options {
  int delayMs = 30;  // pace of streamed tokens; other steps take a few times this
  unsigned seed = 1;
  long flood = -1;       // token frames to flood after the first hello; < 0: none
  long exitAfter = -1;   // exit 1 after this many frames; < 0: never
  std::string scenario;  // file of frames and directives to play first
  std::string record;    // file that receives every inbound line
  // Stamped tokens: on each prompt, a turn of `stampCount` tokens "k000000 ", "k000001 ", … at
  // `stampRate` per second (0: as fast as the pipe takes them); after each token's write, its
  // number and the monotonic clock in nanoseconds go to `stampFile` (written when the turn ends).
  std::string stampFile;
  long stampCount = 0;
  long stampRate = 100;
  bool markdown = false;  // declare "markdown" and write replies in it
};

class Agent {
 public:
  Agent(Inbox& in, Outbox& out, const Options& opts);

  // Serves the surface until "shutdown" or the end of standard input; never returns.
  [[noreturn]] void run();

 private:
  struct Turn {
    int number = 0;
    long nominalMs = 0;  // elapsed time at the default pace, so figures do not depend on --delay-ms
    int toolCalls = 0;
    long inputTokens = 0;
    long outputTokens = 0;
    std::vector<std::string> files;
    std::string openToolId, openToolName;
  };

  void handleIdle(const Inbound& in);
  // Serves a frame that arrives while a turn runs.
  void serve(const Inbound& in);
  void ready();
  void answerList(const std::string& what);
  [[noreturn]] void leave(int status);

  void runPrompt(const Inbound& in);
  void runCommand(const Inbound& in);
  void runWork(Turn& turn, const std::string& prompt);
  void runQuestion(Turn& turn, const std::string& prompt);
  void endTurn(Turn& turn, bool failed = false);
  void flood(long n);
  void runStamped();

  // Waits `ticks` steps of the pace while serving the surface; false once the turn is cancelled.
  bool pause(Turn& turn, int ticks);
  // Waits for the reply of kind `kind` to request `id`; nullopt when cancelled or timed out.
  std::optional<Inbound> awaitReply(Turn& turn, const std::string& kind, const std::string& id,
                                    int timeoutSec);
  bool stream(Turn& turn, const std::string& kind, const std::string& id,
              const std::vector<std::string>& lines, int ticks);
  void openTool(Turn& turn, const std::string& id, const std::string& name, nlohmann::json params);
  void closeTool(Turn& turn, const std::string& status, const std::string& text);

  Inbox& in_;
  Outbox& out_;
  Options opts_;
  std::mt19937 rng_;
  std::deque<Inbound> pending_;             // prompts that arrived during a turn
  std::map<std::string, Inbound> replies_;  // approval and clarify replies by request id
  bool busy_ = false;
  bool cancelled_ = false;
  bool flooded_ = false;
  int turns_ = 0;
  std::string route_ = "korvane/swift";
  std::string mode_ = "build";
  std::string session_ = "s-0412";
};

}  // namespace demo
