// What every inbound frame does to the model.
#include <cmath>
#include <cstdio>
#include <limits>

#include "ui/model.h"
#include "ui/strings.h"

namespace ui {

namespace {

// The deadline of an approval: whole seconds of the timeout (300 s when none is given). Absurd
// timeouts are held to a century so the deadline arithmetic cannot overflow.
TimePoint approvalDeadline(double timeout) {
  // A zero, negative or NaN timeout fails the comparison and gets 300; 90.9 becomes 90.
  double secs = timeout > 0 ? std::floor(timeout) : 300.0;
  constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;
  if (!(secs <= kMaxSeconds)) secs = kMaxSeconds;  // also catches NaN
  // The cap must come before this cast: converting a double that long long cannot hold is
  // undefined behaviour.
  return now() + std::chrono::seconds(static_cast<long long>(secs));
}

// A count from the runtime: never below 0, whatever was sent.
long long count(std::int64_t n) { return n < 0 ? 0 : n; }

// Totals stop at the largest count instead of wrapping round to negative numbers.
long long addCounts(long long a, long long b) {
  long long sum = 0;
  // The builtin returns true when the sum does not fit. Callers pass a non-negative second
  // operand, so an overflow can only go upward and the maximum is the right end to stop at.
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<long long>::max() : sum;
}

}  // namespace

// Leading blanks do not matter: "  /retry" is a command. Blank text counts as a prompt.
std::string promptKind(const std::string& text) {
  const std::string t = trim(text);
  return !t.empty() && t[0] == '/' ? "command" : "prompt";
}

// Keeps the last 8 distinct paths in the order they were first recorded: a path already listed
// keeps its place instead of moving to the end, and a ninth pushes out the oldest.
void Model::recordChangedFile(const std::string& path) {
  const std::string p = trim(path);
  if (p.empty()) return;
  for (const auto& f : changedFiles)
    if (f == p) return;
  changedFiles.push_back(p);
  if (changedFiles.size() > 8) changedFiles.erase(changedFiles.begin(), changedFiles.end() - 8);
}

// Unlike the changed files, repeats are kept here, since the same agent may start and finish
// several times.
void Model::recordAgentEvent(const std::string& verb, const std::string& name) {
  const std::string n = trim(name);
  if (n.empty()) return;
  agentLog.push_back(verb + " " + n);
  if (agentLog.size() > 8) agentLog.erase(agentLog.begin(), agentLog.end() - 8);
}

// Dispatches on the frame's kind: each branch updates the model's fields, the script, or both. An
// unknown kind matches no branch and is ignored.
void Model::applyFrame(const core::Frame& f) {
  const std::string& k = f.Kind;
  if (k == "ready") {
    if (!f.Session.empty()) session = f.Session;
    if (!f.Cwd.empty()) cwd = f.Cwd;
    if (!f.Route.empty()) route = f.Route;
    if (!f.Mode.empty()) mode = f.Mode;
    if (!f.Tier.empty()) tier = f.Tier;
    // The other fields keep their old value when the frame leaves them empty; the user is
    // overwritten even by an empty one.
    user = f.User;
    if (!f.Commands.empty()) commands = f.Commands;
    if (!f.Capabilities.empty()) capabilities = f.Capabilities;
    script->addNotice("Runtime ready · " + route, "info");
    setHint("Ready. Describe the outcome; I reframe it, plan, then execute.");
  } else if (k == "token") {
    script->appendToken(f.Text);
    dirty = true;
  } else if (k == "usage") {
    // Assigned, not added: each usage frame replaces the last one's figures. Only turn_end feeds
    // the session totals.
    liveIn = count(f.InputTokens);
    liveOut = count(f.OutputTokens);
  } else if (k == "turn_start") {
    busy = true;
    liveIn = liveOut = 0;
    turnStarted = now();
    activeJob = "thinking";
    setHint("Working — Ctrl+X cancels, the stream shows every step.");
  } else if (k == "turn_end") {
    script->sealAgent();
    busy = false;
    dirty = repaint = true;
    activeJob.clear();
    // The turn count is taken over as sent, while the token, tool and file counts below are per
    // turn and get added up.
    turns = count(f.Turns);
    inTokens = addCounts(inTokens, count(f.InputTokens));
    outTokens = addCounts(outTokens, count(f.OutputTokens));
    toolCalls = addCounts(toolCalls, count(f.ToolCalls));
    // This total counts a file again in every turn that lists it. After one turn with 10 distinct
    // files it grows by 10, while changedFiles holds at most 8.
    filesChanged = addCounts(filesChanged, static_cast<long long>(f.FilesChanged.size()));
    for (const auto& p : f.FilesChanged) recordChangedFile(p);
    lastElapsed = f.Elapsed;
    lastTurnOK = !f.Cancelled && !f.Failed;
    if (f.Cancelled) {
      setHint("Turn cancelled. The workspace is left as it was.");
    } else if (f.Failed) {
      setHint("Turn failed — read the error above, then /retry.");
    } else {
      char buf[160];
      // snprintf cuts the text at the buffer's size, so an enormous elapsed time cannot write past
      // it.
      std::snprintf(buf, sizeof buf, "Done in %.1fs · %lld tokens · %lld tool calls · %zu files touched.",
                    f.Elapsed, addCounts(count(f.InputTokens), count(f.OutputTokens)), count(f.ToolCalls),
                    f.FilesChanged.size());
      setHint(buf);
    }
  } else if (k == "plan") {
    script->addPlan(f.Objective, f.Steps);
    setHint("Plan formed — execution follows it step by step.");
  } else if (k == "tool_call") {
    script->openTool(f.ID, f.Name, f.Params, f.Running);
    activeJob = f.Name;
  } else if (k == "tool_output") {
    script->appendToolOutput(f.ID, f.Text);
    dirty = true;
  } else if (k == "tool_result") {
    script->closeTool(f.ID, f.Name, f.Status, f.Text, f.Duplicate);
    activeJob.clear();
    if (f.Status == "error") setHint("A tool reported an error — the details are in its panel.");
  } else if (k == "diff") {
    script->addDiff(f.Path, f.Diff);
    setHint("Diff produced — Ctrl+D opens it full screen.");
  } else if (k == "file_changed") {
    script->addStatus(f.Change + " " + f.Path);
    // Listed at once but not added to filesChanged, which grows at turn_end; if that frame names
    // the path again, the duplicate check skips it.
    recordChangedFile(f.Path);
  } else if (k == "test") {
    script->addStatus((f.Command.empty() ? std::string("tests") : f.Command) + " · " + f.Status);
  } else if (k == "status") {
    script->addStatus(trim(f.Phase + " " + f.Detail));
  } else if (k == "notice") {
    script->addNotice(f.Text, f.Level);
  } else if (k == "error") {
    script->addError(f.Message);
    // An error clears busy by itself, without waiting for a turn_end; the totals stay untouched.
    busy = false;
    lastTurnOK = false;
    setHint("Error reported. Nothing was retried automatically.");
  } else if (k == "approval_request") {
    // Starting from a fresh overlay replaces whatever was open and leaves none of its items or
    // cursor behind.
    ov = overlay{};
    ov.kind = overlayApproval;
    ov.requestID = f.ID;
    ov.toolName = f.Name;
    ov.params = f.Params;
    ov.deadline = approvalDeadline(f.Timeout);
    setHint("A tool needs your approval before it runs.");
  } else if (k == "clarify") {
    ov = overlay{};
    ov.kind = overlayClarify;
    ov.requestID = f.ID;
    ov.question = f.Question;
    ov.items = f.Options;
    setHint("The agent needs a decision from you.");
  } else if (k == "list") {
    applyList(f);
  } else if (k == "command_result") {
    if (f.Source == "assistant")
      script->addAgentText(f.Text);
    else
      script->addNotice(f.Text, "info");
    if (!f.Route.empty()) route = f.Route;
    if (!f.Mode.empty()) mode = f.Mode;
  } else if (k == "agent") {
    if (f.State == "started") {
      agents[f.Name] = true;
      recordAgentEvent("started", f.Name);
    } else {
      agents.erase(f.Name);
      recordAgentEvent("finished", f.Name);
    }
  } else if (k == "shell_exit") {
    activeJob.clear();
    if (f.Code != 0) setHint("The shell command exited " + std::to_string(f.Code) + ".");
  } else if (k == "goodbye") {
    quitting = true;
  }
}

// Updates the route or the command list first, whatever overlay is showing, then opens an overlay
// or refreshes the matching one.
void Model::applyList(const core::Frame& f) {
  const std::string& what = f.What;
  const auto& items = f.Items;
  if (what == "models") {
    for (const auto& it : items)
      if (it.Active && !it.Label.empty()) route = it.Label;
  } else if (what == "commands" && !items.empty()) {
    commands.clear();
    for (const auto& it : items) commands.push_back(it.ID);
  }
  if (!ov.open()) {
    const auto title = overlayTitle(what);
    // An empty list never opens an overlay, but it does empty one already open for the same
    // target.
    if (!title || items.empty()) return;
    ov = overlay{};
    ov.kind = what == "commands" ? overlayHelp : overlayPicker;
    ov.target = what;
    ov.title = *title;
    ov.view = pickerHeight(height);
  }
  // A newly opened overlay always passes this test, as its target was just set, and gets its items
  // here. A list for another target leaves the open overlay alone.
  if (ov.target == what || (ov.kind == overlayHelp && what == "commands")) {
    ov.items = items;
    // Reset first, because the new list may be shorter than the old cursor position. The first
    // active item then takes the cursor: with items 2 and 4 active it lands on 2, with none it
    // stays at 0.
    ov.cursor = 0;
    ov.scroll = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].Active) {
        ov.cursor = static_cast<int>(i);
        break;
      }
    }
  }
}

}  // namespace ui
