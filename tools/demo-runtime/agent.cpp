/*
 * Plays a scripted agent that reads inbound frames and answers with canned turns of plans, tool
 * calls, approvals, diffs and reply tokens. run() takes one frame at a time, queued ones first,
 * and handleIdle() starts the matching work. While a turn runs, pause() and awaitReply() keep
 * reading input and pass it to serve(), which answers at once, stores a reply, queues a prompt or
 * sets cancelled_. The scripts return early once cancelled_ is set, and endTurn() then closes an
 * open tool, sends the final frame and resets the state for the next turn.
 */
#include "agent.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "content.h"

namespace demo {

using json = nlohmann::json;  // NOLINT(readability-identifier-naming): the library's own name
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr int kDefaultDelayMs = 30;

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Without this return, text of white space alone would call substr with npos, which throws.
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string currentDir() {
  // getcwd fails when the path and its terminator do not fit the buffer; the result is then ".".
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

}  // namespace

Agent::Agent(Inbox& in, Outbox& out, const Options& opts)
    : in_(in), out_(out), opts_(opts), rng_(opts.seed) {}

void Agent::run() {
  for (;;) {
    // Frames queued during a turn go before new input, which keeps prompts in the order they came.
    if (!pending_.empty()) {
      // Taken off the queue before it is handled, because the turn it starts may queue more
      // frames.
      Inbound next = std::move(pending_.front());
      pending_.pop_front();
      handleIdle(next);
      continue;
    }
    handleIdle(*in_.next());
  }
}

// _Exit runs no destructors and no exit handlers, so the output has to be flushed first or frames
// still buffered would be lost.
void Agent::leave(int status) {
  out_.flush();
  std::_Exit(status);
}

void Agent::handleIdle(const Inbound& in) {
  if (in.eof) leave(0);
  if (in.kind == "hello") {
    // Only the first hello is answered with the flood, in place of the ready frame; later ones get
    // the ready frame. A flood of 0 counts as set and sends just the turn_end, while a negative
    // value turns it off.
    if (opts_.flood >= 0 && !flooded_) {
      flooded_ = true;
      flood(opts_.flood);
    } else {
      ready();
    }
  } else if (in.kind == "prompt" && !opts_.stampFile.empty()) {
    // A stamp file turns each prompt into a timed token run whatever its text, so this test must
    // come before the plain prompt branch.
    runStamped();
  } else if (in.kind == "prompt") {
    runPrompt(in);
  } else if (in.kind == "command") {
    runCommand(in);
  } else if (in.kind == "request_list") {
    answerList(in.text("what"));
  } else if (in.kind == "shutdown") {
    out_.frame("goodbye");
    leave(0);
  } else if (in.kind.empty()) {
    std::cerr << "ignoring a line that is not a frame" << std::endl;
  }
  // "cancel" with nothing running and stale replies need no answer.
}

// Handles a frame that arrives while a turn is running. It must not start a turn itself, as that
// would run inside the current one and mix their frames.
void Agent::serve(const Inbound& in) {
  if (in.eof) leave(0);
  if (in.kind == "cancel") {
    // Only sets the flag. A scripted turn notices it in its next pause or wait and unwinds from
    // there.
    cancelled_ = true;
  } else if (in.kind == "request_list") {
    answerList(in.text("what"));
  } else if (in.kind == "hello") {
    ready();
  } else if (in.kind == "shutdown") {
    out_.frame("goodbye");
    leave(0);
  } else if (in.kind == "approval_reply" || in.kind == "clarify_reply") {
    // Kept by id until awaitReply() asks for it, so an early answer is not lost. A second reply
    // with the same id replaces the first.
    replies_[in.text("id")] = in;
  } else if ((in.kind == "prompt" || in.kind == "command") && in.flag("amend")) {
    // An amendment is acknowledged with its first part but not queued, and the script goes on as
    // before.
    out_.frame("notice",
               {{"level", "info"}, {"text", "Folded into the running turn: " + clip(in.text("text"), 80)}});
  } else if (in.kind == "prompt" || in.kind == "command") {
    pending_.push_back(in);
  } else if (in.kind.empty()) {
    std::cerr << "ignoring a line that is not a frame" << std::endl;
  }
}

void Agent::ready() {
  // getenv returns null when the variable is not set.
  const char* user = std::getenv("USER");
  out_.frame("ready", {{"route", route_},
                       {"mode", mode_},
                       {"session", session_},
                       {"cwd", currentDir()},
                       {"user", user ? user : "dev"},
                       {"tier", "developer"},
                       {"commands", commandNames()},
                       {"capabilities", capabilities(opts_.markdown)}});
}

void Agent::answerList(const std::string& what) {
  out_.frame("list", {{"what", what}, {"items", listItems(what, route_, mode_, session_)}});
}

void Agent::flood(long n) {
  // The tokens are not flushed one by one, so the loop is not held up by a flush for each small
  // frame.
  for (long i = 0; i < n; ++i)
    out_.frame("token", {{"text", "t" + std::to_string(i) + " "}}, /*flush=*/false);
  out_.frame("turn_end", {{"turns", ++turns_}, {"output_tokens", n}, {"elapsed", 0.0}});
}

void Agent::runStamped() {
  // Announces the number before the counter moves. turns_ is raised in the turn_end frame, so both
  // frames carry the same number.
  out_.frame("turn_start", {{"turn", turns_ + 1}});
  std::vector<std::pair<long, long long>> stamps;
  // Reserved up front so that growing the vector does not fall between two stamps and disturb the
  // pace.
  stamps.reserve(static_cast<std::size_t>(opts_.stampCount));
  const auto start = steady_clock::now();
  char text[32];
  for (long i = 0; i < opts_.stampCount; ++i) {
    // A rate of 0 or less sends at full speed. Otherwise, at 200 per second, token 3 is due 15 ms
    // after the start.
    if (opts_.stampRate > 0) {
      // Steady pace from the start, so a late write does not shift the ones after it.
      const auto due = start + std::chrono::nanoseconds(1'000'000'000LL * i / opts_.stampRate);
      // Input is served while waiting. The cast cuts off fractions, so under one millisecond the
      // wait is 0 and the loop polls until the token is due.
      while (steady_clock::now() < due) {
        if (auto in = in_.next(std::chrono::duration_cast<milliseconds>(due - steady_clock::now())))
          serve(*in);
      }
    }
    // The index is part of the token, so a received token can be matched to its line in the stamp
    // file: index 7 gives "k000007 ".
    std::snprintf(text, sizeof text, "k%06ld ", i);
    out_.frame("token", {{"text", text}});
    // The stamp is taken after the frame call returns. It comes from the steady clock, so it
    // compares only with readings of that same clock.
    stamps.emplace_back(
        i,
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch()).count());
  }
  // Written after the last token to keep file work out of the timing, and before turn_end so the
  // stamps are there when that frame arrives. If the file cannot be opened, the turn still ends
  // normally.
  if (std::FILE* f = std::fopen(opts_.stampFile.c_str(), "w")) {
    for (const auto& [i, ns] : stamps) std::fprintf(f, "%ld %lld\n", i, ns);
    std::fclose(f);
  }
  out_.frame("turn_end", {{"turns", ++turns_}, {"output_tokens", opts_.stampCount}, {"elapsed", 0.0}});
}

// Waits while serving input, and returns false once the turn is cancelled; the caller must then
// stop its script. The nominal time grows by 30 ms a tick whatever the real delay, so 6 ticks add
// 180 ms and the reported time does not depend on speed.
bool Agent::pause(Turn& turn, int ticks) {
  turn.nominalMs += static_cast<long>(ticks) * kDefaultDelayMs;
  const auto deadline = steady_clock::now() + milliseconds(static_cast<long>(ticks) * opts_.delayMs);
  // The body runs at least once, so a cancel is still noticed when the delay is 0.
  do {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (auto in = in_.next(left.count() > 0 ? left : milliseconds(0))) serve(*in);
    if (cancelled_) return false;
  } while (steady_clock::now() < deadline);
  return true;
}

std::optional<Inbound> Agent::awaitReply(Turn& turn, const std::string& kind, const std::string& id,
                                         int timeoutSec) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(timeoutSec);
  turn.nominalMs += 2000;  // the user's decision, counted the same on every run
  for (;;) {
    // Looked up before reading more input, because an earlier pause may have stored the reply
    // already. One with the right id but another kind is left where it is.
    if (auto it = replies_.find(id); it != replies_.end() && it->second.kind == kind) {
      Inbound reply = it->second;
      replies_.erase(it);
      return reply;
    }
    // An empty result means either a cancel or a timeout; callers tell them apart by testing
    // cancelled_ afterwards.
    if (cancelled_) return std::nullopt;
    // Measured against a fixed deadline, so unrelated frames that arrive meanwhile do not lengthen
    // the wait.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (auto in = in_.next(left)) serve(*in);
  }
}

void Agent::openTool(Turn& turn, const std::string& id, const std::string& name, json params) {
  out_.frame("tool_call", {{"id", id}, {"name", name}, {"params", std::move(params)}, {"running", true}});
  turn.toolCalls++;
  // Remembered so that closeTool() can name the call and endTurn() can close it after a cancel.
  // There is room for one open tool, so it must be closed before the next is opened.
  turn.openToolId = id;
  turn.openToolName = name;
}

void Agent::closeTool(Turn& turn, const std::string& status, const std::string& text) {
  out_.frame("tool_result",
             {{"id", turn.openToolId}, {"name", turn.openToolName}, {"status", status}, {"text", text}});
  // Cleared only after the frame has used the values. An empty id is what tells endTurn() that no
  // tool is open.
  turn.openToolId.clear();
  turn.openToolName.clear();
}

bool Agent::stream(Turn& turn, const std::string& kind, const std::string& id,
                   const std::vector<std::string>& lines, int ticks) {
  for (const std::string& line : lines) {
    // One line per chunk: the surface joins a tool's chunks with line breaks itself.
    json params = {{"text", line}};
    // Reply tokens come with an empty id and are sent without the field.
    if (!id.empty()) params["id"] = id;
    out_.frame(kind, params);
    if (!pause(turn, ticks)) return false;
  }
  return true;
}

void Agent::runPrompt(const Inbound& in) {
  const std::string prompt = trim(in.text("text"));
  Turn turn;
  turn.number = ++turns_;
  busy_ = true;
  // A stamped run does not go through endTurn(), so a cancel that came during it would still be
  // set and would stop this turn at its first pause.
  cancelled_ = false;
  out_.frame("turn_start", {{"turn", turn.number}});
  if (in.flag("resume"))
    out_.frame("notice", {{"level", "info"}, {"text", "Resuming the interrupted turn."}});
  turn.inputTokens = 1800 + static_cast<long>(prompt.size()) * 3;
  // The trimmed text is tested, so a question followed by a newline still counts. The empty check
  // comes first because back() needs at least one character.
  if (!prompt.empty() && prompt.back() == '?')
    runQuestion(turn, prompt);
  else
    runWork(turn, prompt);
  // Reached however the script ended, so an early return in it needs no closing work of its own.
  endTurn(turn);
}

// Each early return means that the turn was cancelled. It may leave a tool open on purpose, since
// endTurn() closes it with status "cancelled".
void Agent::runWork(Turn& turn, const std::string& prompt) {
  const Job job = pickJob(rng_);
  // The turn number goes into the ids, so turn 3 uses call_3_1 and apr_3 and does not collide with
  // other turns.
  const std::string n = std::to_string(turn.number);
  out_.frame("status", {{"phase", "reading"}, {"detail", "the workspace layout"}});
  if (!pause(turn, 6)) return;
  out_.frame("plan", {{"objective", clip(prompt.empty() ? "Look around the workspace" : prompt, 90)},
                      {"steps", planSteps(job)}});
  if (!pause(turn, 8)) return;

  openTool(turn, "call_" + n + "_1", "list_files", {{"path", "."}, {"depth", 3}});
  if (!stream(turn, "tool_output", turn.openToolId, job.listing, 2)) return;
  closeTool(turn, "ok", std::to_string(job.listing.size()) + " files");
  if (!pause(turn, 3)) return;

  openTool(turn, "call_" + n + "_2", "search", {{"pattern", job.pattern}, {"path", "."}});
  if (!stream(turn, "tool_output", turn.openToolId, job.matches, 2)) return;
  closeTool(turn, "ok", std::to_string(job.matches.size()) + " matches");
  if (!pause(turn, 3)) return;

  openTool(turn, "call_" + n + "_3", "read_file", {{"path", job.file}});
  if (!stream(turn, "tool_output", turn.openToolId, job.source, 1)) return;
  closeTool(turn, "ok", std::to_string(job.source.size()) + " lines");
  out_.frame("usage", {{"input_tokens", turn.inputTokens + 2400}, {"output_tokens", 310}});
  if (!pause(turn, 6)) return;

  // The patch waits for the user's approval.
  const std::string approvalId = "apr_" + n;
  out_.frame("approval_request", {{"id", approvalId},
                                  {"name", "apply_patch"},
                                  {"params", {{"path", job.file}, {"hunks", 1}}},
                                  {"timeout", 120}});
  // Waits as long as the timeout announced in the request; the two values have to change together.
  auto reply = awaitReply(turn, "approval_reply", approvalId, 120);
  // Tested before the reply is read, or a cancel would be taken for a refusal.
  if (cancelled_) return;
  // No answer in time counts as not approved: the turn goes on with the warning and a closing
  // reply.
  const bool approved = reply && reply->flag("approved");
  if (approved) {
    openTool(turn, "call_" + n + "_4", "apply_patch", {{"path", job.file}, {"hunks", 1}});
    if (!pause(turn, 4)) return;
    closeTool(turn, "ok", "1 hunk applied");
    out_.frame("diff", {{"path", job.file}, {"diff", job.diff}});
    out_.frame("file_changed", {{"change", "modified"}, {"path", job.file}});
    turn.files.push_back(job.file);
    if (!pause(turn, 4)) return;

    out_.frame("agent", {{"name", "test-runner"}, {"state", "started"}, {"task", "run the affected tests"}});
    openTool(turn, "call_" + n + "_5", "shell", {{"command", job.testCommand}});
    std::vector<std::string> run = {"collecting tests…",
                                    std::string(static_cast<std::size_t>(job.testsPassed), '.'),
                                    "\x1b[32m" + std::to_string(job.testsPassed) + " passed\x1b[0m in 0.84s"};
    if (!stream(turn, "tool_output", turn.openToolId, run, 5)) return;
    closeTool(turn, "ok", "exit 0");
    out_.frame("shell_exit", {{"code", 0}});
    out_.frame("test", {{"command", job.testCommand}, {"status", "passed"}, {"passed", job.testsPassed}});
    out_.frame("agent", {{"name", "test-runner"}, {"state", "done"}});
  } else {
    out_.frame("notice",
               {{"level", "warn"}, {"text", "apply_patch was not approved — the workspace is unchanged."}});
  }
  if (!pause(turn, 4)) return;

  const auto tokens = replyTokens(prompt, job, approved, opts_.markdown);
  // Integer arithmetic, four tokens for three chunks: 50 chunks give 66, plus the 310 reported
  // earlier makes 376.
  turn.outputTokens = 310 + static_cast<long>(tokens.size()) * 4 / 3;
  out_.frame("usage", {{"input_tokens", turn.inputTokens + 2400}, {"output_tokens", turn.outputTokens}});
  // The result can be ignored because no more frames follow here, and endTurn() looks at
  // cancelled_ itself.
  stream(turn, "token", "", tokens, 1);
  // The usage frames added this amount on the spot; storing it now makes turn_end report the same
  // total.
  turn.inputTokens += 2400;
}

void Agent::runQuestion(Turn& turn, const std::string& prompt) {
  out_.frame("status", {{"phase", "thinking"}, {"detail", "the question has more than one reading"}});
  if (!pause(turn, 6)) return;
  const std::string id = "clr_" + std::to_string(turn.number);
  json options = json::array({
      {{"id", "code"}, {"label", "Walk through the code"}, {"detail", "where it lives and how it flows"}},
      {{"id", "design"}, {"label", "Explain the design"}, {"detail", "why it is built this way"}},
      {{"id", "risks"}, {"label", "List the risks"}, {"detail", "what could break and how to test it"}},
  });
  out_.frame("clarify",
             {{"id", id},
              {"question", "Before I answer \"" + clip(prompt, 60) + "\": what matters most to you?"},
              {"options", options}});
  auto reply = awaitReply(turn, "clarify_reply", id, 300);
  if (cancelled_) return;
  // A timeout gives an empty choice. Like an unknown value, it matches no option, so the general
  // label stays.
  std::string choice = reply ? reply->text("value") : "";
  std::string label = "a general overview";
  for (const auto& o : options)
    if (o["id"] == choice) label = o["label"].get<std::string>();
  std::vector<std::string> tokens;
  const std::string answer =
      "Going with " + label + ". The request starts in the router, passes the auth check, " +
      "and reaches the handler, which talks to the store through one small interface. " +
      "That seam is where to add tests first.";
  std::size_t start = 0;
  // Goes one step past the last character so that the final word is sent too. Each token keeps its
  // space: "ab cd" gives "ab " and "cd", and substr stops at the end by itself.
  for (std::size_t i = 0; i <= answer.size(); ++i) {
    if (i == answer.size() || answer[i] == ' ') {
      tokens.push_back(answer.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  turn.outputTokens = static_cast<long>(tokens.size()) * 4 / 3;
  out_.frame("usage", {{"input_tokens", turn.inputTokens}, {"output_tokens", turn.outputTokens}});
  stream(turn, "token", "", tokens, 1);
}

void Agent::runCommand(const Inbound& in) {
  const std::string line = trim(in.text("text"));
  const auto space = line.find(' ');
  // Without a space the position is npos and the whole line becomes the name.
  const std::string name = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : trim(line.substr(space + 1));
  Turn turn;
  turn.number = ++turns_;
  cancelled_ = false;
  out_.frame("turn_start", {{"turn", turn.number}});
  // The forms with an argument are tested first; a bare "/model" or "/mode" falls through to the
  // branch that lists the choices.
  if (name == "/model" && !arg.empty()) {
    route_ = routeLabel(arg);
    out_.frame("command_result", {{"text", "Model route set to " + route_ + "."}, {"route", route_}});
  } else if (name == "/mode" && !arg.empty()) {
    mode_ = arg;
    out_.frame("command_result", {{"text", "Workflow mode set to " + mode_ + "."}, {"mode", mode_}});
  } else if (name == "/resume" && !arg.empty()) {
    session_ = arg;
    out_.frame("command_result", {{"text", "Resumed session " + session_ + "; its history is loaded."}});
  } else if (name == "/sessions" || name == "/model" || name == "/mode") {
    answerList(name == "/sessions" ? "sessions" : name == "/model" ? "models" : "modes");
  } else if (name == "/status") {
    // The command has already raised turns_ for itself, so one is taken off to count only the
    // turns before it.
    out_.frame("command_result", {{"source", "assistant"},
                                  {"text", "Session " + session_ + " · route " + route_ + " · mode " + mode_ +
                                               " · " + std::to_string(turns_ - 1) + " turns so far."}});
  } else if (name == "/help") {
    std::string text = "Commands:";
    for (const std::string& c : commandNames()) text += " " + c;
    out_.frame("command_result", {{"text", text}});
  } else if (name == "/clear" || name == "/retry") {
    out_.frame("command_result", {{"text", name == "/clear" ? "Context cleared." : "Nothing to retry."}});
  } else {
    out_.frame("error", {{"message", "Unknown command " + name + " — /help lists the commands."}});
    endTurn(turn, true);
    // The failed turn has been ended just above; going on would send a second turn_end.
    return;
  }
  endTurn(turn);
}

void Agent::endTurn(Turn& turn, bool failed) {
  // A tool is still open only when a cancel cut its script short. Its result has to go out before
  // turn_end, so that the call does not outlive its turn.
  if (cancelled_ && !turn.openToolId.empty()) closeTool(turn, "cancelled", "cancelled by the user");
  // Rounded to tenths of a second: 2340 ms becomes 23.4, then 23, then 2.3.
  const double elapsed = std::round(static_cast<double>(turn.nominalMs) / 100.0) / 10.0;
  out_.frame("turn_end", {{"turn", turn.number},
                          {"turns", turn.number},
                          {"elapsed", elapsed},
                          {"input_tokens", turn.inputTokens},
                          {"output_tokens", turn.outputTokens},
                          {"tool_calls", turn.toolCalls},
                          {"files_changed", turn.files},
                          {"cancelled", cancelled_},
                          {"failed", failed}});
  busy_ = false;
  // Cleared only after the frame has reported it. Queued prompts stay in pending_ and still run
  // after a cancel.
  cancelled_ = false;
  // Drops answers nobody waited for, so they do not pile up from turn to turn.
  replies_.clear();
}

}  // namespace demo
