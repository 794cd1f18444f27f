// What every inbound frame does to the model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ui/session/agent_facts.h"
#include "ui/session/model.h"
#include "ui/syntax/diff_colours.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

// What a runtime puts in front of a replayed prompt so that a surface without user notices
// still reads it as the user's line.
constexpr std::string_view kUserMarker = "› ";

// The deadline of an approval: whole seconds of the timeout (300 s when none is given). Absurd
// timeouts are held to a century so the deadline arithmetic cannot overflow.
TimePoint approvalDeadline(double timeout) {
  // Zero, a negative timeout and NaN all fail the test and take 300 seconds. Fractions are
  // dropped: 90.7 gives 90, and 0.5 gives 0, a deadline that is due at once.
  double secs = timeout > 0 ? std::floor(timeout) : 300.0;
  // That is 3,153,600,000 seconds. An infinite timeout ends up here too, so the cast to long long
  // below gets a value it can hold.
  constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;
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
  // The builtin returns true on overflow and the sum is then dropped: the maximum plus 1 stays at
  // the maximum. Only the upper limit is handled, since what the handlers add is 0 or more.
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<long long>::max() : sum;
}

// One handler per frame kind, named after it: what that frame changes in the model. A list is
// handled by Model::applyList.

void handleReady(Model& m, const core::Frame& f) {
  // A session taken up again ends its replay with this frame: its last reply is over too.
  m.script->sealAgent();
  // Empty fields leave what the model already has, such as the session name and directory that
  // Model::create took from the workspace. The user is the exception and is overwritten even by an
  // empty value.
  if (!f.session.empty()) m.runtime.session = f.session;
  if (!f.cwd.empty()) m.runtime.cwd = f.cwd;
  if (!f.route.empty()) m.runtime.route = f.route;
  if (!f.mode.empty()) m.runtime.mode = f.mode;
  if (!f.tier.empty()) m.runtime.tier = f.tier;
  m.runtime.user = f.user;
  if (!f.commands.empty()) m.runtime.commands = f.commands;
  m.runtime.queuesPrompts = std::ranges::find(f.capabilities, "queues_prompts") != f.capabilities.end();
  // Auto follows the runtime's word, so it is settled only now; On and Off ignore the capability.
  m.script->markdown = m.opts.settings.markdown == MarkdownMode::On ||
                       (m.opts.settings.markdown == MarkdownMode::Auto &&
                        std::ranges::find(f.capabilities, "markdown") != f.capabilities.end());
  m.runtime.localPickers = std::ranges::find(f.capabilities, "local_pickers") != f.capabilities.end();
  m.runtime.takesAttachments = std::ranges::find(f.capabilities, "attachments") != f.capabilities.end();
  // On alone is not enough here: the runtime must also list the capability. With On and no
  // capability, replies are drawn as Markdown but this passes false.
  ui::syntax::setDiffColours(m.opts.settings.markdown != MarkdownMode::Off &&
                             std::ranges::find(f.capabilities, "markdown") != f.capabilities.end());
  readAgentFacts(m, f);
  // The notice is built from the model, so it has to come after the fields and facts above are in.
  m.script->addNotice(readyNotice(m), "info");
  m.setHint("Ready. Describe the outcome; I reframe it, plan, then execute.");
}

void handleToken(Model& m, const core::Frame& f) {
  m.script->appendToken(f.text);
  // Only a mark is set for each token; the stream is brought up to date once before the next
  // frame, however many tokens came in between.
  m.screen.dirty = true;
}

void handleUsage(Model& m, const core::Frame& f) {
  // These are the running turn's figures and replace the last ones; the totals grow only in
  // handleTurnEnd, so nothing is counted twice.
  m.turn.liveIn = count(f.inputTokens);
  m.turn.liveOut = count(f.outputTokens);
  if (f.tokensReported) m.turn.tokensReported = true;
  // Without a size the used count has no scale, so both keep their last values.
  if (f.contextSize > 0) {
    m.turn.contextUsed = count(f.contextUsed);
    m.turn.contextSize = count(f.contextSize);
  }
}

void handleTurnStart(Model& m, const core::Frame& /*f*/) {
  m.turn.start();
  m.turn.liveIn = m.turn.liveOut = 0;
  m.turn.activeJob = "thinking";
  m.setHint("Working — Ctrl+X cancels, the stream shows every step.");
}

void handleTurnEnd(Model& m, const core::Frame& f) {
  m.script->sealAgent();
  m.turn.end();
  m.screen.dirty = m.screen.repaint = true;
  m.turn.activeJob.clear();
  // The turn number is taken as sent, while tokens, tool calls and files are this turn's share and
  // are added to the totals.
  m.turn.turns = count(f.turns);
  m.turn.inTokens = addCounts(m.turn.inTokens, count(f.inputTokens));
  m.turn.outTokens = addCounts(m.turn.outTokens, count(f.outputTokens));
  if (f.tokensReported) m.turn.tokensReported = true;
  m.turn.toolCalls = addCounts(m.turn.toolCalls, count(f.toolCalls));
  m.turn.filesChanged = addCounts(m.turn.filesChanged, static_cast<long long>(f.filesChanged.size()));
  for (const auto& p : f.filesChanged) m.turn.recordChangedFile(p);
  if (f.cancelled) {
    m.setHint("Turn cancelled. The workspace is left as it was.");
  } else if (f.failed) {
    m.setHint("Turn failed — read the error above, then /retry.");
  } else if (m.turn.tokensKnown()) {
    char buf[160];
    // With 1200 tokens in and 300 out this says 1500 tokens. snprintf cuts the text at 159 bytes,
    // so a huge elapsed time shortens the hint and cannot overrun the buffer.
    std::snprintf(buf, sizeof buf, "Done in %.1fs · %lld tokens · %lld tool calls · %zu files touched.",
                  f.elapsed, addCounts(count(f.inputTokens), count(f.outputTokens)), count(f.toolCalls),
                  f.filesChanged.size());
    m.setHint(buf);
  } else {
    // No count the agent never gave.
    char buf[160];
    std::snprintf(buf, sizeof buf, "Done in %.1fs · %lld tool calls · %zu files touched.", f.elapsed,
                  count(f.toolCalls), f.filesChanged.size());
    m.setHint(buf);
  }
}

void handlePlan(Model& m, const core::Frame& f) {
  m.script->addPlan(f.objective, f.steps);
  m.setHint("Plan formed — execution follows it step by step.");
}

void handleToolCall(Model& m, const core::Frame& f) {
  m.script->openTool(f.id, f.name, f.params, f.running);
  m.script->describeTool(f.id, f.toolKind, f.locations, f.status);
  // The name stays as the active job until a result, the turn's end or a shell exit clears it, or
  // another call replaces it.
  m.turn.activeJob = f.name;
}

void handleToolOutput(Model& m, const core::Frame& f) {
  m.script->appendToolOutput(f.id, f.text);
  m.screen.dirty = true;
}

void handleToolResult(Model& m, const core::Frame& f) {
  m.script->closeTool(f.id, f.name, f.status, f.text, f.duplicate);
  m.turn.activeJob.clear();
  if (f.status == "error") m.setHint("A tool reported an error — the details are in its panel.");
}

void handleDiff(Model& m, const core::Frame& f) {
  m.script->addDiff(f.path, f.diff);
  m.setHint("Diff produced — Ctrl+D opens it full screen.");
}

void handleFileChanged(Model& m, const core::Frame& f) {
  m.script->addStatus(f.change + " " + f.path);
  m.turn.recordChangedFile(f.path);
}

void handleTest(Model& m, const core::Frame& f) {
  m.script->addStatus((f.command.empty() ? std::string("tests") : f.command) + " · " + f.status);
}

void handleStatus(Model& m, const core::Frame& f) { m.script->addStatus(trim(f.phase + " " + f.detail)); }

void handleNotice(Model& m, const core::Frame& f) {
  if (f.role == "user") {
    // A prompt of a session the runtime replays: shown as the user wrote it. The marker an
    // older surface shows in front of it is the user entry's own here.
    std::string_view text = f.text;
    // At most one marker goes, and only from the very front; a prompt without it is kept whole.
    if (text.starts_with(kUserMarker)) text.remove_prefix(kUserMarker.size());
    m.script->addUser(text);
  } else {
    m.script->addNotice(f.text, f.level);
  }
}

void handleError(Model& m, const core::Frame& f) {
  m.script->addError(f.message);
  noteAgentError(m);
  // An error ends the turn on its own, without waiting for a turn end frame.
  m.turn.end();
  m.setHint("Error reported. Nothing was retried automatically.");
}

void handleApprovalRequest(Model& m, const core::Frame& f) {
  // Starts from a fresh overlay, so no rows or cursor of an open picker carry over. The request id
  // stays in it to tie the user's answer to this frame.
  m.overlay = agentDialog(OverlayKind::Approval, f.id);
  m.overlay.toolName = f.name;
  m.overlay.params = f.params;
  m.overlay.deadline = approvalDeadline(f.timeout);
  openApprovalOptions(m.overlay, f);
  m.setHint("A tool needs your approval before it runs.");
}

void handleClarify(Model& m, const core::Frame& f) {
  m.overlay = agentDialog(OverlayKind::Clarify, f.id);
  m.overlay.question = f.question;
  m.overlay.items = f.options;
  m.setHint("The agent needs a decision from you.");
}

void handleCommandResult(Model& m, const core::Frame& f) {
  if (f.source == "assistant")
    m.script->addAgentText(f.text);
  else
    m.script->addNotice(f.text, "info");
  if (!f.route.empty()) m.runtime.route = f.route;
  if (!f.mode.empty()) m.runtime.mode = f.mode;
}

void handleAgent(Model& m, const core::Frame& f) {
  if (f.state == "started") {
    m.runtime.agents[f.name] = true;
  } else {
    // Any state but "started" removes the name; erasing one that is not there does nothing.
    m.runtime.agents.erase(f.name);
  }
}

void handleShellExit(Model& m, const core::Frame& f) {
  m.turn.activeJob.clear();
  if (f.code != 0) m.setHint("The shell command exited " + std::to_string(f.code) + ".");
}

void handleGoodbye(Model& m, const core::Frame& /*f*/) { m.quitting = true; }

}  // namespace

std::string promptKind(const std::string& text) {
  const std::string t = trim(text);
  // The empty check guards t[0]: blank text counts as a prompt, while "  /help" is trimmed first
  // and counts as a command.
  return !t.empty() && t[0] == '/' ? "command" : "prompt";
}

void Model::applyFrame(const core::Frame& f) {
  // There is no default, so a kind without a case changes nothing and the compiler can warn about
  // it.
  switch (f.kind) {
    case core::FrameKind::Ready:
      return handleReady(*this, f);
    case core::FrameKind::Token:
      return handleToken(*this, f);
    case core::FrameKind::Usage:
      return handleUsage(*this, f);
    case core::FrameKind::TurnStart:
      return handleTurnStart(*this, f);
    case core::FrameKind::TurnEnd:
      return handleTurnEnd(*this, f);
    case core::FrameKind::Plan:
      return handlePlan(*this, f);
    case core::FrameKind::ToolCall:
      return handleToolCall(*this, f);
    case core::FrameKind::ToolOutput:
      return handleToolOutput(*this, f);
    case core::FrameKind::ToolResult:
      return handleToolResult(*this, f);
    case core::FrameKind::Diff:
      return handleDiff(*this, f);
    case core::FrameKind::FileChanged:
      return handleFileChanged(*this, f);
    case core::FrameKind::Test:
      return handleTest(*this, f);
    case core::FrameKind::Status:
      return handleStatus(*this, f);
    case core::FrameKind::Notice:
      return handleNotice(*this, f);
    case core::FrameKind::Error:
      return handleError(*this, f);
    case core::FrameKind::ApprovalRequest:
      return handleApprovalRequest(*this, f);
    case core::FrameKind::Clarify:
      return handleClarify(*this, f);
    case core::FrameKind::List:
      return applyList(f);
    case core::FrameKind::CommandResult:
      return handleCommandResult(*this, f);
    case core::FrameKind::Agent:
      return handleAgent(*this, f);
    case core::FrameKind::ShellExit:
      return handleShellExit(*this, f);
    case core::FrameKind::Goodbye:
      return handleGoodbye(*this, f);
  }
}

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
  // A list opens an overlay only when none is open, so it cannot push aside an approval or a
  // question. What it says about the route or the commands has been stored by then.
  if (!overlay.open()) {
    const auto title = overlayTitle(what);
    if (!title || items.empty()) return;
    overlay = Overlay{};
    overlay.kind = what == "commands" ? OverlayKind::Help : OverlayKind::Picker;
    overlay.pickerCommands = runtime.localPickers;
    overlay.target = what;
    overlay.attachKey = runtime.takesAttachments;
    overlay.title = *title;
    overlay.view = pickerHeight(screen.height);
  }
  // With an overlay already open, only a list meant for it gets in; its rows are then replaced
  // even by an empty list. Help takes the commands list whatever its target.
  if (overlay.target == what || (overlay.kind == OverlayKind::Help && what == "commands")) {
    overlay.items = items;
    overlay.cursor = 0;
    overlay.scroll = 0;
    // The cursor goes to the first active row: with only the third of five active it lands on 2.
    // With none active it stays at 0.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].active) {
        overlay.cursor = static_cast<int>(i);
        break;
      }
    }
  }
}

}  // namespace ui
