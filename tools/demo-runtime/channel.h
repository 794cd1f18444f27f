#pragma once
// The demo runtime's two ends of the pipe: Inbox reads frames from standard input on a thread
// of its own (recording every line when asked), Outbox writes frames to standard output and
// ends the process after a set number of frames.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace demo {

// One frame from the surface. `kind` is empty for a line that is not a JSON object.
struct Inbound {
  std::string kind;
  nlohmann::json body;  // the whole object
  bool eof = false;     // standard input ended

  std::string text(const char* key) const;
  bool flag(const char* key) const;
};

class Inbox {
 public:
  // `recordPath` empty: record nothing.
  explicit Inbox(const std::string& recordPath);
  ~Inbox();
  void start();

  // The next frame, waiting at most `timeout` (forever when nullopt); nullopt on time-out.
  std::optional<Inbound> next(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  void readLoop();
  std::FILE* record_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Inbound> queue_;
  std::thread reader_;
};

class Outbox {
 public:
  // exitAfter < 0: never exit on a count.
  explicit Outbox(long exitAfter) : exitAfter_(exitAfter) {}

  // Writes one frame; `flush` false lets floods batch their writes.
  void frame(const std::string& kind, const nlohmann::json& params = nlohmann::json::object(),
             bool flush = true);
  // Writes one line exactly as given (scenario lines may be anything).
  void raw(const std::string& line, bool flush = true);
  void flush();

 private:
  void counted();
  long exitAfter_;
  long written_ = 0;
};

}  // namespace demo
