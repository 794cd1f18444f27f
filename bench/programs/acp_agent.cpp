// A minimal ACP agent for bench/programs/acp_tokens.py. It is C++ and writes the stream's lines
// by hand, so a chunk costs it about what a token costs the demo runtime (one write()): what the
// bench tells apart is then korvane-acp, not the agent.
//
//   korvane-bench-acp-agent tokens STAMPS COUNT RATE
//       every prompt streams COUNT agent_message_chunk updates "k000000 ", "k000001 ", ... at
//       RATE a second (0: as fast as the pipe takes them), each with its own write() and
//       stamped right after on the monotonic clock; STAMPS gets one "index ns" line each.
//   korvane-bench-acp-agent read TIMES PATH COUNT
//       every prompt asks fs/read_text_file for PATH COUNT times, one request at a time, and
//       checks each answer holds the whole file; TIMES gets each round trip in ns, from the
//       request's write to the last byte of its answer read (the answer is parsed after).
//       A failure is written there as "failed: why".
//   korvane-bench-acp-agent replay STAMP ROUNDS
//       offers to load sessions; loading one replays ROUNDS rounds of five updates (the user's
//       prompt, a tool call, its output and end with a diff, a reply), the last reply ending in
//       "zlast", then answers; STAMP gets the time the last update was written, in ns.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Json = nlohmann::json;

long long nowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

void sleepUntil(long long ns) {
  const timespec due{static_cast<time_t>(ns / 1'000'000'000LL), static_cast<long>(ns % 1'000'000'000LL)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {}
}

void writeAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(1);  // the client went away
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send(const Json& msg) { writeAll(msg.dump() + "\n"); }

class Lines {
 public:
  // The next line from the client, or nothing once it closed our input.
  std::optional<std::string> next() {
    for (;;) {
      const auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      char chunk[1 << 16];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      readAt_ = nowNs();
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // When the last line returned was whole: the read that brought its end, before this
  // agent copied it out.
  long long readAt() const { return readAt_; }

 private:
  std::string buf_;
  std::size_t scanned_ = 0;
  long long readAt_ = 0;
};

// Whole or not at all: the bench reads the file as soon as it is there.
void writeFile(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  if (std::FILE* f = std::fopen(part.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    if (std::fclose(f) == 0) std::rename(part.c_str(), path.c_str());
  }
}

void streamTokens(const std::string& stampsPath, long count, long rate) {
  std::vector<long long> stamps;
  stamps.reserve(static_cast<std::size_t>(count));
  const long long start = nowNs();
  char line[256];
  for (long i = 0; i < count; ++i) {
    // Steady pace from the start, so a late write does not shift the ones after it.
    if (rate > 0) sleepUntil(start + 1'000'000'000LL * i / rate);
    const int n = std::snprintf(line, sizeof line,
                                R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"bench",)"
                                R"("update":{"sessionUpdate":"agent_message_chunk",)"
                                R"("content":{"type":"text","text":"k%06ld "}}}})"
                                "\n",
                                i);
    writeAll(std::string_view(line, static_cast<std::size_t>(n)));
    stamps.push_back(nowNs());
  }
  std::string text;
  for (long i = 0; i < count; ++i) text += std::to_string(i) + " " + std::to_string(stamps[i]) + "\n";
  writeFile(stampsPath, text);
}

// Requests from the client that arrive meanwhile get an answer; its notifications are dropped.
void refuse(const Json& msg) {
  if (msg.contains("id") && msg.contains("method"))
    send({{"jsonrpc", "2.0"},
          {"id", msg["id"]},
          {"error", {{"code", -32601}, {"message", "Method not found"}}}});
}

std::string readFiles(Lines& in, const std::string& path, long count) {
  std::ifstream file(path, std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!file) return "failed: cannot read " + path + "\n";
  std::string times;
  for (long i = 0; i < count; ++i) {
    const long long id = 1000 + i;
    const std::string request = Json{{"jsonrpc", "2.0"},
                                     {"id", id},
                                     {"method", "fs/read_text_file"},
                                     {"params", {{"sessionId", "bench"}, {"path", path}}}}
                                    .dump() +
                                "\n";
    const long long sent = nowNs();
    writeAll(request);
    for (;;) {
      auto line = in.next();
      if (!line) return "failed: the client closed the agent's input\n";
      Json msg = Json::parse(*line, nullptr, false);
      if (!msg.is_object() || !msg.contains("id") || msg.contains("method") || msg["id"] != id) {
        if (msg.is_object()) refuse(msg);
        continue;
      }
      if (msg.contains("error")) return "failed: " + msg["error"].dump() + "\n";
      const Json& content = msg["result"]["content"];
      if (!content.is_string() || content.get_ref<const std::string&>() != expected)
        return "failed: the answer does not hold the whole file\n";
      times += std::to_string(in.readAt() - sent) + "\n";
      break;
    }
  }
  return times;
}

void update(const Json& body) {
  send({{"jsonrpc", "2.0"},
        {"method", "session/update"},
        {"params", {{"sessionId", "old"}, {"update", body}}}});
}

// A session's replay as agents send it on session/load: every round's updates in order.
void replay(const std::string& stampPath, long rounds) {
  const std::string output(2000, 'o');
  for (long i = 0; i < rounds; ++i) {
    const std::string n = std::to_string(i), tool = "t" + n;
    update(
        {{"sessionUpdate", "user_message_chunk"}, {"content", {{"type", "text"}, {"text", "prompt " + n}}}});
    update({{"sessionUpdate", "tool_call"},
            {"toolCallId", tool},
            {"title", "Read src/file" + n + ".cpp"},
            {"kind", "read"},
            {"status", "in_progress"}});
    update({{"sessionUpdate", "tool_call_update"},
            {"toolCallId", tool},
            {"content",
             Json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", output}}}}})}});
    update({{"sessionUpdate", "tool_call_update"},
            {"toolCallId", tool},
            {"status", "completed"},
            {"content", Json::array({{{"type", "diff"},
                                      {"path", "/src/file" + n + ".cpp"},
                                      {"oldText", "int a = 1;\nint b = 2;\n"},
                                      {"newText", "int a = 1;\nint b = 3;\n"}}})}});
    update(
        {{"sessionUpdate", "agent_message_chunk"},
         {"content", {{"type", "text"}, {"text", "Reply " + n + (i + 1 == rounds ? " zlast" : " done.")}}}});
  }
  writeFile(stampPath, std::to_string(nowNs()) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "tokens" && argc == 5) || (mode == "read" && argc == 5) ||
        (mode == "replay" && argc == 4))) {
    std::fputs(
        "usage: korvane-bench-acp-agent tokens STAMPS COUNT RATE | read TIMES PATH COUNT | replay STAMP "
        "ROUNDS\n",
        stderr);
    return 2;
  }
  Lines in;
  while (auto line = in.next()) {
    Json msg = Json::parse(*line, nullptr, false);
    if (!msg.is_object()) continue;
    const std::string method = msg.value("method", "");
    const Json id = msg.contains("id") ? msg["id"] : Json();
    if (method == "initialize") {
      send({{"jsonrpc", "2.0"},
            {"id", id},
            {"result",
             {{"protocolVersion", 1},
              {"agentCapabilities", mode == "replay" ? Json{{"loadSession", true}} : Json::object()}}}});
    } else if (method == "session/new") {
      send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"sessionId", "bench"}}}});
    } else if (method == "session/load" && mode == "replay") {
      replay(argv[2], std::atol(argv[3]));
      send({{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}});
    } else if (method == "session/prompt") {
      if (mode == "tokens")
        streamTokens(argv[2], std::atol(argv[3]), std::atol(argv[4]));
      else
        writeFile(argv[2], readFiles(in, argv[3], std::atol(argv[4])));
      send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"stopReason", "end_turn"}}}});
    } else {
      refuse(msg);
    }
  }
  return 0;
}
