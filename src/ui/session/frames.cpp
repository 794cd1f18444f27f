// What every inbound frame does to the model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ui/session/model.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

// What a runtime puts in front of a replayed prompt so that a surface without user notices
// still reads it as the user's line.
constexpr std::string_view kUserMarker = "› ";

// The deadline of an approval: whole seconds of the timeout (300 s when none is given). Absurd
// timeouts are held to a century so the deadline arithmetic cannot overflow.
TimePoint approvalDeadline(double timeout) {
  // A missing, zero, negative or NaN timeout fails the comparison and takes 300 s. A given one
  // loses its fraction, so 90.7 becomes 90.
  double secs = timeout > 0 ? std::floor(timeout) : 300.0;
  constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;
  // Written as a negated <= so that a value that compares false, such as NaN, is capped too;
  // infinity ends here as well. The cap is 3,153,600,000 s, about 3.15e18 even in nanoseconds,
  // which a signed 64-bit count (about 9.22e18) still holds. The cast below needs this bound,
  // since converting an out-of-range double to an integer is undefined.
  if (!(secs <= kMaxSeconds)) secs = kMaxSeconds;  // also catches NaN
  return now() + std::chrono::seconds(static_cast<long long>(secs));
}

// A count from the runtime: never below 0, whatever was sent.
long long count(std::int64_t n) { return n < 0 ? 0 : n; }

// Totals stop at the largest count instead of wrapping round to negative numbers.
// The agent's dialogs replace whatever overlay is open.
Overlay agentDialog(OverlayKind kind, const std::string& requestID) {
  Overlay o;
  o.kind = kind;
  o.requestID = requestID;
  return o;
}

long long addCounts(long long a, long long b) {
  long long sum = 0;
  // The builtin reports overflow in any direction and the result is then the maximum, so this
  // suits non-negative counts only. applyFrame passes what a frame sent through count() first.
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<long long>::max() : sum;
}

}  // namespace

std::string promptKind(const std::string& text) {
  const std::string t = trim(text);
  return !t.empty() && t[0] == '/' ? "command" : "prompt";
}

// Runs on the program loop and changes the model in place. It returns no command, so anything that
// needs work in the background has to be started by the caller.
void Model::applyFrame(const core::Frame& f) {
  switch (f.kind) {
    case core::FrameKind::Ready:
      // An empty field means "not told" and keeps the value already held. For session and cwd that
      // can be what Model::create took from the workspace.
      if (!f.session.empty()) runtime.session = f.session;
      if (!f.cwd.empty()) runtime.cwd = f.cwd;
      if (!f.route.empty()) runtime.route = f.route;
      if (!f.mode.empty()) runtime.mode = f.mode;
      if (!f.tier.empty()) runtime.tier = f.tier;
      // Unlike its neighbours this is taken over even when empty, so a new ready frame replaces
      // the user of the previous one.
      runtime.user = f.user;
      if (!f.commands.empty()) runtime.commands = f.commands;
      // Decided afresh at each ready frame: On wins regardless of the runtime, Auto follows
      // whether this runtime lists the "markdown" capability, and any other setting turns it off.
      script->markdown = opts.settings.markdown == MarkdownMode::On ||
                         (opts.settings.markdown == MarkdownMode::Auto &&
                          std::ranges::find(f.capabilities, "markdown") != f.capabilities.end());
      script->addNotice("Runtime ready · " + runtime.route, "info");
      setHint("Ready. Describe the outcome; I reframe it, plan, then execute.");
      break;
    case core::FrameKind::Token:
      script->appendToken(f.text);
      screen.dirty = true;
      break;
    case core::FrameKind::Usage:
      // Usage replaces the live figures instead of adding to them: after 100 and then 250 the live
      // count is 250. The session totals are left alone until TurnEnd adds the turn's final
      // numbers, so nothing is counted twice.
      turn.liveIn = count(f.inputTokens);
      turn.liveOut = count(f.outputTokens);
      break;
    case core::FrameKind::TurnStart:
      turn.start();
      turn.liveIn = turn.liveOut = 0;
      turn.activeJob = "thinking";
      setHint("Working — Ctrl+X cancels, the stream shows every step.");
      break;
    case core::FrameKind::TurnEnd:
      script->sealAgent();
      turn.end();
      screen.dirty = screen.repaint = true;
      turn.activeJob.clear();
      // The turn number is taken as the runtime sent it, while the token, tool and file figures
      // below are per turn and are added to the totals.
      turn.turns = count(f.turns);
      turn.inTokens = addCounts(turn.inTokens, count(f.inputTokens));
      turn.outTokens = addCounts(turn.outTokens, count(f.outputTokens));
      turn.toolCalls = addCounts(turn.toolCalls, count(f.toolCalls));
      // Adds the length of this turn's list, so a path changed in two turns adds two here.
      turn.filesChanged = addCounts(turn.filesChanged, static_cast<long long>(f.filesChanged.size()));
      for (const auto& p : f.filesChanged) turn.recordChangedFile(p);
      // Cancelled is tested before failed, so a turn flagged as both reads as cancelled.
      if (f.cancelled) {
        setHint("Turn cancelled. The workspace is left as it was.");
      } else if (f.failed) {
        setHint("Turn failed — read the error above, then /retry.");
      } else {
        char buf[160];
        // The figures are this turn's own, not the totals: 1200 tokens in and 300 out show as
        // 1500. snprintf cuts the text at the buffer's size, however long the numbers get.
        std::snprintf(buf, sizeof buf, "Done in %.1fs · %lld tokens · %lld tool calls · %zu files touched.",
                      f.elapsed, addCounts(count(f.inputTokens), count(f.outputTokens)), count(f.toolCalls),
                      f.filesChanged.size());
        setHint(buf);
      }
      break;
    case core::FrameKind::Plan:
      script->addPlan(f.objective, f.steps);
      setHint("Plan formed — execution follows it step by step.");
      break;
    case core::FrameKind::ToolCall:
      script->openTool(f.id, f.name, f.params, f.running);
      turn.activeJob = f.name;
      break;
    case core::FrameKind::ToolOutput:
      script->appendToolOutput(f.id, f.text);
      screen.dirty = true;
      break;
    case core::FrameKind::ToolResult:
      script->closeTool(f.id, f.name, f.status, f.text, f.duplicate);
      turn.activeJob.clear();
      if (f.status == "error") setHint("A tool reported an error — the details are in its panel.");
      break;
    case core::FrameKind::Diff:
      script->addDiff(f.path, f.diff);
      setHint("Diff produced — Ctrl+D opens it full screen.");
      break;
    case core::FrameKind::FileChanged:
      script->addStatus(f.change + " " + f.path);
      turn.recordChangedFile(f.path);
      break;
    case core::FrameKind::Test:
      script->addStatus((f.command.empty() ? std::string("tests") : f.command) + " · " + f.status);
      break;
    case core::FrameKind::Status:
      // With only one of the two parts present the joining space would be left at an end; the trim
      // removes it, so phase "index" without detail reads "index".
      script->addStatus(trim(f.phase + " " + f.detail));
      break;
    case core::FrameKind::Notice:
      if (f.role == "user") {
        // A prompt of a session the runtime replays: shown as the user wrote it. The marker an
        // older surface shows in front of it is the user entry's own here.
        std::string_view text = f.text;
        // The prefix test has to come first, as remove_prefix beyond the view's length is
        // undefined. The size is in bytes (the marker takes four in UTF-8), and just one marker is
        // removed.
        if (text.starts_with(kUserMarker)) text.remove_prefix(kUserMarker.size());
        script->addUser(text);
      } else {
        script->addNotice(f.text, f.level);
      }
      break;
    case core::FrameKind::Error:
      script->addError(f.message);
      // The turn ends here without touching the totals, which are added up under TurnEnd.
      turn.end();
      setHint("Error reported. Nothing was retried automatically.");
      break;
    case core::FrameKind::ApprovalRequest:
      overlay = agentDialog(OverlayKind::Approval, f.id);
      overlay.toolName = f.name;
      overlay.params = f.params;
      // Counted from the moment the frame is applied, not from when the runtime sent it.
      overlay.deadline = approvalDeadline(f.timeout);
      setHint("A tool needs your approval before it runs.");
      break;
    case core::FrameKind::Clarify:
      overlay = agentDialog(OverlayKind::Clarify, f.id);
      overlay.question = f.question;
      overlay.items = f.options;
      setHint("The agent needs a decision from you.");
      break;
    case core::FrameKind::List:
      applyList(f);
      break;
    case core::FrameKind::CommandResult:
      if (f.source == "assistant")
        script->addAgentText(f.text);
      else
        script->addNotice(f.text, "info");
      if (!f.route.empty()) runtime.route = f.route;
      if (!f.mode.empty()) runtime.mode = f.mode;
      break;
    case core::FrameKind::Agent:
      if (f.state == "started") {
        // Keyed by name, so a repeated start keeps one entry. Any state other than "started"
        // removes the agent, and removing an unknown name does nothing.
        runtime.agents[f.name] = true;
      } else {
        runtime.agents.erase(f.name);
      }
      break;
    case core::FrameKind::ShellExit:
      turn.activeJob.clear();
      if (f.code != 0) setHint("The shell command exited " + std::to_string(f.code) + ".");
      break;
    case core::FrameKind::Goodbye:
      quitting = true;
      break;
  }
}

// Updates the runtime facts first, whether or not anything is shown, then opens an overlay if none
// is open, and last fills the open overlay if the list belongs to it.
void Model::applyList(const core::Frame& f) {
  const std::string& what = f.what;
  const auto& items = f.items;
  if (what == "models") {
    for (const auto& it : items)
      if (it.active && !it.label.empty()) runtime.route = it.label;
  } else if (what == "commands" && !items.empty()) {
    runtime.commands.clear();
    for (const auto& it : items) runtime.commands.push_back(it.id);
  }
  if (!overlay.open()) {
    const auto title = overlayTitle(what);
    // An unknown list or an empty one opens nothing, but the runtime changes above stand.
    if (!title || items.empty()) return;
    overlay = Overlay{};
    overlay.kind = what == "commands" ? OverlayKind::Help : OverlayKind::Picker;
    overlay.target = what;
    overlay.title = *title;
    overlay.view = pickerHeight(screen.height);
  }
  // An overlay opened for another list keeps its items. Approval and Clarify dialogs are built
  // without a target, so a list that arrives late does not overwrite the question. Help is matched
  // by kind as well, since it may be open without "commands" as its target.
  if (overlay.target == what || (overlay.kind == OverlayKind::Help && what == "commands")) {
    overlay.items = items;
    overlay.cursor = 0;
    overlay.scroll = 0;
    // The first active item gets the cursor, so with items 2 and 5 active it lands on 2; with none
    // active it stays on the first row.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].active) {
        overlay.cursor = static_cast<int>(i);
        break;
      }
    }
  }
}

}  // namespace ui
