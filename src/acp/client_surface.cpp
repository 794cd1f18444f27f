// Frames from the surface, and the turn they start and end.
#include <algorithm>

#include "acp/client.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace acp {

namespace {

// Measured on the steady clock, so a change of the system time does not distort it.
double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Blank lines, lines nested too deeply and anything but a JSON object are dropped without a reply.
// Nesting is measured before parsing, so a line too deep never reaches the parser. The parser is
// told not to throw: bad input gives a discarded value, which fails the object check.
void Client::onSurfaceLine(std::string_view line) {
  if (core::trimAsciiSpace(line).empty()) return;
  if (jsonNesting(line) > kMaxJsonNesting) return;
  Json f = Json::parse(core::sanitizeUtf8(line), nullptr, false);
  if (!f.is_object()) return;
  const std::string kind = text(f, "t");
  if (kind == "hello") {
    // Repeats the ready frame for a surface that says hello after it went out. Before the first
    // one, hello gets no answer here.
    if (phase_ == Phase::Ready && readySent_) sendReady();
  } else if (kind == "prompt") {
    onPrompt(text(f, "text"), flag(f, "amend"), attachmentsOf(f));
  } else if (kind == "command") {
    onCommand(text(f, "text"), flag(f, "amend"));
  } else if (kind == "cancel") {
    onCancel();
  } else if (kind == "request_list") {
    onRequestList(text(f, "what"));
  } else if (kind == "approval_reply") {
    onApprovalReply(text(f, "id"), flag(f, "approved"), text(f, "option"));
  } else if (kind == "shutdown") {
    quitting_ = true;
  }
  // clarify_reply: this runtime never asks a question of its own.
}

// A prompt takes one of three ways: kept in waiting_ until the agent is ready, queued behind the
// running turn, or started as a turn at once. Blank text is dropped, along with its attachments.
void Client::onPrompt(std::string text, bool amend, Attachments attachments) {
  if (core::trimAsciiSpace(text).empty()) return;
  if (phase_ != Phase::Ready) {
    waiting_.push_back({std::move(text), std::move(attachments)});
    // Starting the agent can change phase_, so the checks below look at the new phase, not the one
    // the prompt arrived in.
    if (phase_ == Phase::Failed || phase_ == Phase::Idle) startAgent();
    if (phase_ == Phase::Login) showLoginPicker();  // the prompt goes out once logged in
    // Said once, while the agent is really on its way (a start that failed said why).
    if (phase_ == Phase::Handshake && waiting_.size() == 1) notice("Waiting for the agent to start…");
    return;
  }
  if (turn_.active) {
    queued_.push_back(std::move(text));
    for (auto& m : attachments.mentions) queuedAttachments_.mentions.push_back(std::move(m));
    for (auto& i : attachments.images) queuedAttachments_.images.push_back(std::move(i));
    // Said for the first queued prompt and for each amend; further plain prompts join the queue
    // silently.
    if (amend || queued_.size() == 1)
      notice(
          "The agent cannot take text into a running turn: it goes out as the next prompt when this turn "
          "ends.");
    return;
  }
  beginTurn(text, attachments);
}

// Splits at the first space: "/model  a b" gives the word "/model" and the argument "a b". Without
// a space the whole line is the word and the argument is empty. What the client does not handle
// itself goes on to onPrompt with the text as it came, untrimmed.
void Client::onCommand(const std::string& text, bool amend) {
  const std::string_view line = core::trimAsciiSpace(text);
  const auto space = line.find(' ');
  const std::string word(line.substr(0, space));
  const std::string arg(space == std::string_view::npos ? std::string_view()
                                                        : core::trimAsciiSpace(line.substr(space)));
  // Only while a login is pending is /login the client's own; once ready, it goes to the agent
  // like any other text.
  if (word == "/login" && phase_ == Phase::Login) {
    if (arg.empty())
      showLoginPicker();
    else
      login(arg);
    return;
  }
  if (word == "/login" && phase_ == Phase::Handshake && handshakeStep_ == "authenticate") {
    notice("A login is under way; the session starts when the agent has finished it.");
    return;
  }
  // Without an argument these go to the agent as prompt text. With one, but before the agent is
  // ready, they wait as prompts do.
  const bool own = (word == "/model" || word == "/mode" || word == "/resume") && !arg.empty();
  if (!own || phase_ != Phase::Ready) {
    // Agents run their own slash commands from the prompt's text.
    onPrompt(text, amend);
    return;
  }
  if (word == "/mode") {
    request("session/set_mode", Json{{"sessionId", sessionId_}, {"modeId", arg}}, Ask::SetMode, arg);
  } else if (word == "/model") {
    // A config option for the model wins over the separate model list, the same order as in
    // modelOption, so the command changes the choice that the surface shows.
    if (auto opt = selectOption(configOptions_, "model")) {
      request("session/set_config_option",
              Json{{"sessionId", sessionId_}, {"configId", opt->configId}, {"value", arg}}, Ask::SetConfig,
              arg);
    } else if (modelState(models_)) {
      request("session/set_model", Json{{"sessionId", sessionId_}, {"modelId", arg}}, Ask::SetModel, arg);
    } else {
      notice("This agent offers no choice of model.", "warn");
    }
  } else if (!flag(agentCaps_, "loadSession")) {
    notice("This agent cannot resume a session.", "warn");
  } else if (turn_.active) {
    notice("A session can be resumed once the running turn has ended.", "warn");
  } else {
    loadingSession_ = arg;
    request("session/load", Json{{"sessionId", arg}, {"cwd", fs_->root()}, {"mcpServers", mcpServers_}},
            Ask::LoadSession, arg);
  }
}

// Callers make sure that no turn is active, since the state of the last one is overwritten here.
// turn_start goes out before promptFor, so that notices about attachments fall inside the turn
// they belong to.
void Client::beginTurn(const std::string& text, const Attachments& attachments) {
  turn_ = Turn{};
  turn_.active = true;
  turnOver_ = false;
  lateTextNoticed_ = false;
  shownDiffs_.clear();
  turn_.started = Clock::now();
  toSurface("turn_start");
  Json prompt = promptFor(text, attachments);
  turn_.promptId =
      request("session/prompt", Json{{"sessionId", sessionId_}, {"prompt", prompt}}, Ask::Prompt);
}

// Closes the turn once; a second call finds it inactive and returns. What is still held back goes
// out first: the thought, unfinished output lines and open permissions. Then comes either an error
// frame or turn_end, and last the queued prompts start the next turn.
void Client::endTurn(std::string_view stopReason, const Json* error, const Json& result) {
  if (!turn_.active) return;
  flushThought();
  tools_.forEach([&](const std::string& id, Tool& tool) {
    if (auto rest = tool.lines.flush(); !rest.empty())
      toSurface("tool_output", core::Value{{"id", id}, {"text", rest}});
  });
  settlePermissions();
  const bool cancelled = turn_.cancelRequested;
  // Cleared before the next turn may begin below, as beginTurn sets it again.
  turn_.active = false;
  turnOver_ = true;
  // An error that arrives after a cancel is reported as a cancelled turn, not as a failure. A real
  // error sends no turn_end and does not raise turns_.
  if (error != nullptr && !cancelled) {
    std::string message = text(*error, "message", "the agent reported an error");
    if (const Json& data = field(*error, "data"); data.is_string()) message += ": " + data.get<std::string>();
    errorFrame(message);
  } else {
    StopOutcome out = stopOutcome(cancelled ? "cancelled" : stopReason);
    if (!out.notice.empty()) notice(out.notice, "warn");
    core::Value::Array files;
    for (const auto& f : turn_.files) files.emplace_back(f);
    core::Value end{{"elapsed", secondsSince(turn_.started)},
                    {"tool_calls", turn_.toolCalls},
                    {"files_changed", std::move(files)},
                    {"cancelled", out.cancelled},
                    {"failed", out.failed},
                    {"turns", ++turns_}};
    // Counts only when the agent gave them: the surface shows none it never got.
    if (const Json& usage = field(result, "usage"); usage.is_object()) {
      end["input_tokens"] = shownCount(field(usage, "inputTokens"));
      end["output_tokens"] = shownCount(field(usage, "outputTokens"));
      end["tokens_reported"] = true;
    }
    toSurface("turn_end", end);
  }
  // All queued prompts go out as one: "a" and "b" become "a", a blank line, "b", with their
  // attachments together. This also happens after an error, while a cancelled turn drops them.
  if (!queued_.empty() && !cancelled) {
    std::string next;
    for (const auto& q : queued_) next += (next.empty() ? "" : "\n\n") + q;
    // Emptied before the new turn starts, so that prompts arriving during it begin a fresh queue.
    queued_.clear();
    beginTurn(next, std::exchange(queuedAttachments_, {}));
  }
  queued_.clear();
  queuedAttachments_ = {};
}

// Prompts not yet sent are dropped even when no turn is running, including those waiting for the
// agent to start. The turn itself stays active until endTurn runs.
void Client::onCancel() {
  queued_.clear();
  queuedAttachments_ = {};
  waiting_.clear();
  if (!turn_.active) return;
  settlePermissions();
  // A second cancel neither notifies the agent again nor moves the deadline, which stays three
  // seconds after the first.
  if (turn_.cancelRequested) return;
  turn_.cancelRequested = true;
  turn_.cancelDeadline = Clock::now() + std::chrono::seconds(3);
  notify("session/cancel", Json{{"sessionId", sessionId_}});
}

// If the picked option is not among those offered, the yes or no decides; if the agent has no
// option for that either, the outcome is cancelled.
void Client::onApprovalReply(const std::string& id, bool approved, const std::string& picked) {
  auto it = permissions_.find(id);
  if (it == permissions_.end()) return;  // answered already (a cancel, the turn's end, its deadline)
  // The option the user chose by name, else the one the plain answer stands for.
  auto option = offeredOption(it->second.options, picked);
  if (!option) option = chooseOption(it->second.options, approved);
  settlePermission(
      id, option ? Json{{"outcome", "selected"}, {"optionId", *option}} : Json{{"outcome", "cancelled"}});
}

// An unknown name gets an empty list rather than silence.
void Client::onRequestList(const std::string& what) {
  core::Value::Array items;
  if (what == "commands") {
    for (const auto& c : commands_) {
      const std::string name = "/" + text(c, "name");
      items.push_back(listItem(name, name, text(c, "description"), false));
    }
  } else if (what == "models") {
    if (auto opt = modelOption()) {
      for (const auto& v : opt->values)
        items.push_back(listItem(v.id, v.name.empty() ? v.id : v.name, v.description, v.id == opt->current));
    }
  } else if (what == "modes") {
    const std::string current = text(modes_, "currentModeId");
    for (const auto& m : field(modes_, "availableModes"))
      items.push_back(listItem(text(m, "id"), text(m, "name", text(m, "id")), text(m, "description"),
                               text(m, "id") == current));
  } else if (what == "sessions") {
    if (phase_ == Phase::Ready && field(field(agentCaps_, "sessionCapabilities"), "list").is_object()) {
      // Only the agent knows its sessions, so no frame is sent here; the request goes out under
      // Ask::ListSessions instead.
      request("session/list", Json{{"cwd", fs_->root()}}, Ask::ListSessions);
      return;
    }
    // The empty list still follows the notice, so the surface's request does not go unanswered.
    notice("This agent keeps no list of sessions.");
  }
  toSurface("list", core::Value{{"what", what}, {"items", std::move(items)}});
}

// Setting readySent_ is what lets a later hello repeat this frame.
void Client::sendReady() {
  readyDeadline_.reset();
  readySent_ = true;
  core::Value::Array commands;
  for (const auto& c : commands_) commands.emplace_back("/" + text(c, "name"));
  std::string route;
  if (auto opt = modelOption()) route = opt->currentName();
  // The agent by the name it gives itself for people (its title), else its own name.
  const std::string agent = text(agentInfo_, "title", text(agentInfo_, "name"));
  const std::string version = text(agentInfo_, "version");
  std::string tier = agent;
  // A version is added only to a name: "Agent" and "1.2" give "Agent 1.2", while a version alone
  // leaves the tier empty.
  if (!tier.empty() && !version.empty()) tier += " " + version;
  toSurface("ready",
            core::Value{{"session", sessionId_},
                        {"cwd", fs_->root()},
                        {"route", route},
                        {"mode", text(modes_, "currentModeId")},
                        {"tier", tier},
                        {"agent", agent},
                        {"agent_version", version},
                        {"commands", std::move(commands)},
                        {"capabilities", core::Value::Array{"markdown", "local_pickers", "reported_usage",
                                                            "queues_prompts", "attachments"}}});
}

// Nothing comes back when the agent offers no choice of model; the ready frame then has an empty
// route and the models list is empty.
std::optional<SelectOption> Client::modelOption() const {
  if (auto opt = selectOption(configOptions_, "model")) return opt;
  return modelState(models_);
}

}  // namespace acp
