// What the agent sends: responses to our requests, its own requests, and session updates.
#include <algorithm>
#include <functional>

#include "acp/client.h"
#include "acp/reply_chunk.h"
#include "acp/unified_diff.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace acp {

namespace {

constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
// When session/new fails with this code, onHandshakeResponse offers a login; other codes end the
// start at once.
constexpr int kAuthRequired = -32000;

// The limit counts bytes, not characters. The ellipsis comes after the cut and on top of it, so a
// clipped text is three bytes longer than the head that was kept.
std::string clip(std::string_view s, std::size_t bytes) {
  std::string out(utf8Head(s, bytes));
  if (out.size() < s.size()) out += "…";
  return out;
}

// Runs of white space become one blank, so a thought reads as one status line.
std::string oneLine(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      // A blank is noted here and written when the next visible character comes, so leading and
      // trailing white space vanish: "  a \n b " gives "a b". Text of nothing but white space
      // gives an empty string, which flushThought checks for.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

// Sorts one line by its shape: method and id make a request, a method alone a notification, an id
// alone a response. Reply text takes a shorter way through readReplyChunk, before the full parse.
void Client::onAgentLine(std::string_view line) {
  if (core::trimAsciiSpace(line).empty()) return;
  // Counted before the line is handled, so a terminal created by this line carries this very
  // number; showCommands compares against it. Blank lines do not count, or they would use up the
  // one message a command line waits for.
  ++agentLineNo_;
  // A destructor does this because the function returns in many places. It runs after the line was
  // handled, so a tool call in this line can still claim a command before showCommands turns it
  // into a notice.
  struct AfterLine {
    Client& c;
    ~AfterLine() { c.showCommands(false); }
  } after{*this};
  // The chunk passes the same acceptUpdate gate as in onSessionUpdate. The gate comes first in the
  // condition, so even a chunk without text ends a thought that was being collected.
  if (auto chunk = readReplyChunk(line)) {
    if (acceptUpdate(chunk->sessionId, "agent_message_chunk") && !chunk->text.empty())
      toSurface("token", core::Value{{"text", std::move(chunk->text)}});
    return;
  }
  Json msg;
  // The depth is checked before the parser sees the line. A line nested too deeply leaves msg
  // null, and with exceptions off a syntax error gives a discarded value; neither is an object, so
  // both are counted as malformed below, as is a top-level array.
  if (jsonNesting(line) <= kMaxJsonNesting) msg = Json::parse(core::sanitizeUtf8(line), nullptr, false);
  if (!msg.is_object()) {
    // A few are shown, so a broken agent is noticed; a flood of them buries nothing.
    if (++malformed_ <= 3)
      notice("The agent sent a line that is not JSON-RPC: " + clip(line, 160), "warn");
    else if (malformed_ == 4)
      notice("The agent keeps sending lines that are not JSON-RPC; no more of them are shown.", "warn");
    return;
  }
  const Json& method = field(msg, "method");
  // The agent may number its requests with strings or numbers. An id of another type, null
  // included, counts as no id, so such a message gets no answer.
  const bool hasId = msg.contains("id") && (msg["id"].is_string() || msg["id"].is_number());
  if (method.is_string()) {
    if (hasId) {
      onAgentRequest(msg);
    } else if (method == "session/update") {
      onSessionUpdate(field(msg, "params"));
    }
    return;  // other notifications: nothing to do with them
  }
  if (hasId) onResponse(msg);
}

// Finds what the answer is for in pending_ and continues there. The entry is copied and erased
// before any handler runs, so handlers can make new requests freely and a second answer to the
// same id counts as stray.
void Client::onResponse(const Json& msg) {
  const Json& id = msg["id"];
  // Our own ids are integers, so a string or a fraction cannot match and goes the way of an
  // unknown id.
  auto it = id.is_number_integer() ? pending_.find(id.get<std::int64_t>()) : pending_.end();
  if (it == pending_.end()) {
    if (++strayResponses_ == 1)
      notice("The agent answered a request that was never made; it was ignored.", "warn");
    return;
  }
  const Pending p = it->second;
  pending_.erase(it);
  const Json* error = msg.contains("error") ? &msg["error"] : nullptr;
  const Json& result = field(msg, "result");
  switch (p.ask) {
    case Ask::Authenticate:
      onAuthenticated(p, msg);
      return;
    case Ask::Initialize:
    case Ask::NewSession:
    case Ask::ResumeSession:
      onHandshakeResponse(p.ask, msg);
      return;
    case Ask::Prompt:
      // The id must be that of the running turn: a late answer to an earlier prompt would
      // otherwise end the turn that followed it.
      if (turn_.active && id.get<std::int64_t>() == turn_.promptId)
        endTurn(text(result, "stopReason", "end_turn"), error, result);
      return;
    case Ask::LoadSession:
      // The replay may end with a user message. No further update would push it out, so it is
      // shown here, before the error or the ready frame.
      flushReplayedUser();
      if (error) {
        // sessionId_ has not been touched yet, so after a refusal the session that was current
        // stays current.
        loadingSession_.clear();
        errorFrame("Could not resume session " + p.arg + ": " + text(*error, "message", "the agent refused"));
        return;
      }
      sessionId_ = p.arg;
      loadingSession_.clear();
      memory_.remember(sessionId_);
      setSessionState(result);
      sendReady();
      return;
    case Ask::SetMode:
      if (error) {
        errorFrame("Could not switch to mode " + p.arg + ": " + text(*error, "message", "the agent refused"));
        return;
      }
      // The mode comes from the request's own argument, kept in Pending, so the answer need not
      // repeat it.
      if (modes_.is_object()) modes_["currentModeId"] = p.arg;
      toSurface("command_result", core::Value{{"text", "Mode: " + p.arg}, {"mode", p.arg}});
      return;
    case Ask::SetConfig:
    case Ask::SetModel:
      if (error) {
        errorFrame("Could not switch to model " + p.arg + ": " +
                   text(*error, "message", "the agent refused"));
        return;
      }
      // An answer to SetConfig may bring the whole option list, which replaces ours; for SetModel
      // the id that was asked for is patched in. This has to happen before modelOption() is asked
      // for the name to show.
      if (p.ask == Ask::SetConfig && field(result, "configOptions").is_array())
        configOptions_ = result["configOptions"];
      else if (p.ask == Ask::SetModel && models_.is_object())
        models_["currentModelId"] = p.arg;
      if (auto opt = modelOption()) {
        const std::string name = opt->currentName();
        toSurface("command_result", core::Value{{"text", "Model: " + name}, {"route", name}});
      }
      return;
    case Ask::ListSessions: {
      core::Value::Array items;
      for (const auto& s : field(result, "sessions")) {
        const std::string sid = text(s, "sessionId");
        if (sid.empty()) continue;
        items.push_back(
            listItem(sid, text(s, "title", sid), text(s, "cwd"), sid == sessionId_, text(s, "updatedAt")));
      }
      // An error does not end the case: the list frame still follows the notice, so the surface
      // gets its list either way.
      if (error) notice("The agent could not list its sessions: " + text(*error, "message"), "warn");
      toSurface("list", core::Value{{"what", "sessions"}, {"items", std::move(items)}});
      return;
    }
  }
}

// Takes the start one step further with each answer: initialize leads to session/load if a session
// is remembered and the agent can load it, else to a new session. A failed resume falls back to a
// new session, and a new session that needs a login goes through offerLogin. Success of either
// kind meets at the end, where the phase becomes Ready.
void Client::onHandshakeResponse(Ask ask, const Json& msg) {
  const Json* error = msg.contains("error") ? &msg["error"] : nullptr;
  const Json& result = field(msg, "result");
  if (ask == Ask::Initialize) {
    if (error) {
      failStart("The agent refused to start (" + agentCommandLine() +
                "): " + text(*error, "message", "no reason given"));
      return;
    }
    // A missing version reads as -1, which never equals kAcpVersion, so an agent that names none
    // is turned away too.
    const std::int64_t version = integer(result, "protocolVersion", -1);
    if (version != kAcpVersion) {
      failStart("The agent speaks version " + std::to_string(version) +
                " of the Agent Client Protocol; korvane-acp speaks version 1. Install versions of both that "
                "match.");
      return;
    }
    agentCaps_ = field(result, "agentCapabilities");
    agentInfo_ = field(result, "agentInfo");
    authMethods_ = field(result, "authMethods");
    // Must come before the session requests: session/load below sends mcpServers_.
    chooseMcpServers();
    // After a restart by the surface's recovery, the session goes on where it was.
    if (const std::string last = memory_.recall(); !last.empty() && flag(agentCaps_, "loadSession")) {
      // Set before the request goes out, because the replay arrives ahead of the answer:
      // ownSession has to know the id by then, and acceptUpdate has to keep the replay off the
      // screen.
      resuming_ = last;
      handshakeRequest("session/load",
                       Json{{"sessionId", last}, {"cwd", fs_->root()}, {"mcpServers", mcpServers_}},
                       Ask::ResumeSession, last);
      return;
    }
    newSession();
    return;
  }
  if (ask == Ask::ResumeSession) {
    // Cleared whatever the outcome. If it stayed set after a successful resume, acceptUpdate would
    // go on dropping the updates of what is now the live session.
    const std::string resumed = std::exchange(resuming_, {});
    if (error) {  // gone on the agent's side: a new one
      // Without this the next restart would ask for the same lost session again.
      memory_.forget();
      newSession();
      return;
    }
    sessionId_ = resumed;
  }
  if (error) {
    // An error that gets this far belongs to session/new, as the other two steps have returned on
    // theirs. If offerLogin takes over, the start is not failed; if it returns false, the agent's
    // login methods go into the failure message.
    if (integer(*error, "code") == kAuthRequired) {
      if (offerLogin("The agent needs you to log in before it starts a session.")) return;
      failStart(authMessage(authMethods_));
      return;
    }
    failStart("The agent could not start a session: " + text(*error, "message", "no reason given"));
    return;
  }
  if (ask == Ask::NewSession) sessionId_ = text(result, "sessionId");
  memory_.remember(sessionId_);
  setSessionState(result);
  phase_ = Phase::Ready;
  // The start is over, so the time limit of its last request must not run on into the session.
  handshakeDeadline_.reset();
  // Agents tell their slash commands right after the session starts: the ready frame waits a
  // moment for them, so the surface learns them with it (unless a prompt is waiting).
  if (commands_.empty() && waiting_.empty())
    readyDeadline_ = Clock::now() + std::chrono::milliseconds(300);
  else
    sendReady();
  // Stops at the first prompt that starts a turn and leaves the rest in the queue; a prompt
  // handled without a turn lets the next one follow. Each is taken off the queue before onPrompt
  // runs, so changes onPrompt makes to waiting_ cannot disturb it.
  while (!waiting_.empty() && !turn_.active) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    onPrompt(std::move(next.text), false, std::move(next.attachments));
  }
}

// Parts the answer leaves out, or sends in another form, keep their earlier value: an answer with
// models alone leaves modes_ and configOptions_ as they were.
void Client::setSessionState(const Json& result) {
  if (field(result, "modes").is_object()) modes_ = result["modes"];
  if (field(result, "configOptions").is_array()) configOptions_ = result["configOptions"];
  if (field(result, "models").is_object()) models_ = result["models"];
}

void Client::onAgentRequest(const Json& msg) {
  const std::string method = text(msg, "method");
  const Json& id = msg["id"];
  const Json& params = field(msg, "params");
  // The session is checked by prefix before the method is looked at, so an unknown fs/ method with
  // a wrong session gets the invalid-params error, not "Method not found".
  const bool sessionScoped =
      method == "session/request_permission" || method.starts_with("fs/") || method.starts_with("terminal/");
  if (sessionScoped && !ownSession(text(params, "sessionId")))
    return respondError(id, kInvalidParams, "sessionId does not name this client's session");
  if (method == "session/request_permission") return onPermissionRequest(id, params);
  if (method == "fs/read_text_file") return onReadTextFile(id, params);
  if (method == "fs/write_text_file") return onWriteTextFile(id, params);
  if (method.starts_with("terminal/")) return onTerminal(method, id, params);
  respondError(id, kMethodNotFound, "Method not found: " + method);
}

bool Client::ownSession(const std::string& sid) const {
  // The ids below are empty strings while not in use, so without this check a message that names
  // no session would match one of them.
  if (sid.empty()) return false;
  return sid == sessionId_ || sid == loadingSession_ || sid == resuming_;
}

// Reply text that comes after the user cancelled or after the turn ended is not shown: it would
// read as part of the next turn, or flood the screen after a cancel. A replay is not a turn's.
bool Client::lateReplyText() {
  if (!loadingSession_.empty()) return false;
  // Two cases count as late: a running turn that was cancelled, and the time between a turn's end
  // and the next one's start. Before the first turn turnOver_ is false, so text an agent sends
  // right after its session starts is shown.
  if (!(turn_.active && turn_.cancelRequested) && !(!turn_.active && turnOver_)) return false;
  if (!lateTextNoticed_) {
    lateTextNoticed_ = true;
    notice("The agent kept talking after the turn ended; that text was not shown.");
  }
  return true;
}

// What every update goes through first: only the session's own updates count, the thought and
// the replayed prompt end where another kind of update starts, and reply text that comes too late
// is not shown. False: the update is not to be shown.
bool Client::acceptUpdate(const std::string& sid, std::string_view kind) {
  if (!ownSession(sid)) {
    if (!foreignSessionSeen_) {
      foreignSessionSeen_ = true;
      notice("The agent sent updates for another session; they were ignored.", "warn");
    }
    return false;
  }
  if (!resuming_.empty() && sid == resuming_) return false;  // the transcript still shows it
  // Both buffers collect chunks of one kind, so an update of another kind marks their end.
  // Flushing before that update is handled keeps the order in which the agent sent things.
  if (kind != "agent_thought_chunk") flushThought();
  if (kind != "user_message_chunk") flushReplayedUser();
  // lateReplyText may send a notice, so the kind is tested first: a late tool call or plan neither
  // triggers it nor is held back.
  return !((kind == "agent_message_chunk" || kind == "agent_thought_chunk") && lateReplyText());
}

void Client::onSessionUpdate(const Json& params) {
  const Json& u = field(params, "update");
  const std::string kind = text(u, "sessionUpdate");
  if (!acceptUpdate(text(params, "sessionId"), kind)) return;

  if (kind == "agent_message_chunk") {
    const std::string t = contentText(field(u, "content"));
    if (!t.empty()) toSurface("token", core::Value{{"text", t}});
  } else if (kind == "agent_thought_chunk") {
    if (thought_.empty()) thoughtSince_ = Clock::now();
    // The bound is checked before adding, so the last chunk goes in whole: 4,090 bytes and a chunk
    // of 500 make 4,590, and later chunks are dropped. The status line shows far less anyway.
    if (thought_.size() < 4096) thought_ += contentText(field(u, "content"));
  } else if (kind == "user_message_chunk") {
    if (replayedUser_.size() < kMaxSurfaceLineBytes) replayedUser_ += contentText(field(u, "content"));
  } else if (kind == "tool_call") {
    onToolCall(u);
  } else if (kind == "tool_call_update") {
    // Handled like a tool_call, since an update may be the first that is heard of a call;
    // onToolCall then makes its card.
    onToolCall(u);
  } else if (kind == "plan") {
    core::Value::Array steps;
    for (auto& s : planSteps(field(u, "entries"))) steps.emplace_back(std::move(s));
    toSurface("plan", core::Value{{"objective", ""}, {"steps", std::move(steps)}});
  } else if (kind == "available_commands_update") {
    if (field(u, "availableCommands").is_array()) commands_ = u["availableCommands"];
    // readyDeadline_ is set while the ready frame waits for these commands, so it can go out now
    // instead of at the deadline.
    if (readyDeadline_) sendReady();
  } else if (kind == "current_mode_update") {
    const std::string mode = text(u, "currentModeId");
    if (modes_.is_object()) modes_["currentModeId"] = mode;
    toSurface("command_result", core::Value{{"text", "Mode: " + mode}, {"mode", mode}});
  } else if (kind == "config_option_update") {
    // Taken before the options are replaced, so the surface hears of a model when the current one
    // really differs and not when some other option changed.
    const auto before = modelOption();
    if (field(u, "configOptions").is_array()) configOptions_ = u["configOptions"];
    const auto after = modelOption();
    if (after && (!before || before->current != after->current))
      toSurface("command_result",
                core::Value{{"text", "Model: " + after->currentName()}, {"route", after->currentName()}});
  } else if (kind == "usage_update") {
    // The context window, not the turn's tokens: a figure of its own.
    toSurface("usage", core::Value{{"context_used", shownCount(field(u, "used"))},
                                   {"context_size", shownCount(field(u, "size"))}});
  }
  // Anything else (session titles, kinds newer than this program) changes nothing on screen.
}

void Client::flushThought() {
  if (thought_.empty()) return;
  const std::string line = oneLine(thought_);
  thought_.clear();
  if (!line.empty()) toSurface("status", core::Value{{"phase", "thinking"}, {"detail", clip(line, 200)}});
}

void Client::flushReplayedUser() {
  if (replayedUser_.empty()) return;
  // A replayed prompt: older surfaces show it as a notice, newer ones as the user's entry.
  toSurface("notice", core::Value{{"text", "› " + replayedUser_}, {"level", "info"}, {"role", "user"}});
  replayedUser_.clear();
}

// Adds the call if its id is new, else merges in what changed, then handles content and status the
// same way for both. Calls without an id are dropped, as nothing could refer to them later.
void Client::onToolCall(const Json& call) {
  const std::string id = text(call, "toolCallId");
  if (id.empty()) return;
  Tool* tool = tools_.find(id);
  const auto shownPath = [&](const std::string& p) { return fs_ ? fs_->relative(p) : p; };
  if (tool == nullptr) {
    Tool fresh;
    fresh.title = text(call, "title", text(call, "kind", "tool"));
    fresh.params = toolParams(call);
    fresh.kind = text(call, "kind");
    fresh.locations = toolLocations(call, shownPath);
    // A call that makes room while still open keeps what it printed.
    if (auto gone = tools_.add(id, std::move(fresh)); gone && !gone->second.closed) {
      if (auto rest = gone->second.lines.flush(); !rest.empty())
        toSurface("tool_output", core::Value{{"id", gone->first}, {"text", rest}});
    }
    // The call was moved into the table, so the pointer has to be looked up again before it is
    // used below.
    tool = tools_.find(id);
    ++turn_.toolCalls;
    showToolCard(id, *tool);
  } else {
    // A better title, the kind or the places it works on may come later: the card follows.
    bool changed = false;
    const auto follow = [&](auto& now, auto later) {
      // Updates may carry just the fields that changed. An empty value means "not mentioned": an
      // update with nothing but a status neither blanks the title nor redraws the card.
      if (later.empty() || later == now) return;
      now = std::move(later);
      changed = true;
    };
    follow(tool->title, text(call, "title"));
    follow(tool->kind, text(call, "kind"));
    follow(tool->locations, toolLocations(call, shownPath));
    if (changed && !tool->closed) showToolCard(id, *tool);
  }
  // Content comes before status because one update can carry both, and the last output has to
  // reach the surface ahead of the tool_result that closeTool sends.
  if (field(call, "content").is_array()) showToolContent(id, *tool, call["content"]);
  const std::string status = text(call, "status");
  if ((status == "completed" || status == "failed") && !tool->closed)
    closeTool(id, *tool, status == "completed");
}

// What feed returns goes out at once; an unfinished line stays in the LineStream until more bytes
// complete it or a flush pushes it out.
void Client::toolOutput(const std::string& toolId, LineStream& lines, std::string_view bytes) {
  if (auto complete = lines.feed(bytes))
    toSurface("tool_output", core::Value{{"id", toolId}, {"text", *complete}});
}

void Client::showToolContent(const std::string& toolId, Tool& tool, const Json& content) {
  // More text blocks than this in one call are not told apart.
  constexpr std::size_t kMaxTextBlocks = 64;
  std::size_t textIndex = 0;
  for (const auto& item : content) {
    const std::string type = text(item, "type");
    if (type == "content") {
      const std::string now = contentText(field(item, "content"));
      if (tool.texts.size() <= textIndex) tool.texts.resize(textIndex + 1);
      Tool::Shown& shown = tool.texts[textIndex];
      // The index stops at 63, so the 64th text block and those after it share one slot and are
      // each compared with the one before.
      if (textIndex + 1 < kMaxTextBlocks) ++textIndex;
      // Updates repeat the whole content: only what is new goes out.
      const std::string_view nowView(now);
      const auto hashOf = [](std::string_view s) { return std::hash<std::string_view>{}(s); };
      // Just the size and hash of what was shown are kept. If "ab\n" was shown and "ab\ncd\n"
      // arrives, the first 3 bytes hash the same and "cd\n" goes out. A shorter text, or one with
      // another beginning, was rewritten and is sent whole.
      if (now.size() >= shown.size && hashOf(nowView.substr(0, shown.size)) == shown.hash) {
        toolOutput(toolId, tool.lines, nowView.substr(shown.size));
      } else {
        // The unfinished line of the old text goes out first, or it would run into the start of
        // the new one.
        if (auto rest = tool.lines.flush(); !rest.empty())
          toSurface("tool_output", core::Value{{"id", toolId}, {"text", rest}});
        toolOutput(toolId, tool.lines, now);
      }
      shown = Tool::Shown{now.size(), hashOf(nowView)};
    } else if (type == "diff") {
      const std::string path = text(item, "path");
      if (!path.empty())
        showDiff(fs_ ? fs_->relative(path) : path, text(item, "oldText"), text(item, "newText"));
    } else if (type == "terminal") {
      const std::string term = text(item, "terminalId");
      // A terminal stays with the first call that shows it. Updates repeat their content, and
      // without this check each repeat would print the terminal's output again.
      if (term.empty() || terminalTool_.contains(term) || !terminals_.known(term)) continue;
      if (terminalTool_.size() >= kMaxTerminalLinks) {
        // Links to calls that are gone are of no use any more.
        std::erase_if(terminalTool_, [&](const auto& link) { return tools_.find(link.second) == nullptr; });
        std::erase_if(terminalLines_,
                      [&](const auto& lines) { return !terminalTool_.contains(lines.first); });
        // If the links left all belong to calls still in the table, this one is not made. The
        // command line stays in unshownCommands_, so it still appears as a notice.
        if (terminalTool_.size() >= kMaxTerminalLinks) continue;
      }
      terminalTool_[term] = toolId;
      // The command heads its output, unless it was shown already as a notice.
      if (auto cmd = unshownCommands_.find(term); cmd != unshownCommands_.end()) {
        toSurface("tool_output", core::Value{{"id", toolId}, {"text", "$ " + cmd->second.line}});
        unshownCommands_.erase(cmd);
      }
      // What the command printed before the call showed it.
      if (auto out = terminals_.output(term)) toolOutput(toolId, terminalLines_[term], text(*out, "output"));
    }
  }
}

void Client::showDiff(const std::string& shownPath, std::string_view oldText, std::string_view newText) {
  const auto hash = [](std::string_view s) { return std::to_string(std::hash<std::string_view>{}(s)); };
  // The old text is left out of the key, so the same new content for the same path counts as shown
  // whatever it was compared with.
  const std::string key = hash(shownPath) + ':' + hash(newText);
  if (shownDiffs_.contains(key)) return;
  // A turn of endless diffs forgets what it showed rather than growing.
  if (shownDiffs_.size() >= 4096) shownDiffs_.clear();
  shownDiffs_.insert(key);
  if (const std::string body = unifiedDiff(shownPath, oldText, newText); !body.empty())
    toSurface("diff", core::Value{{"path", shownPath}, {"diff", body}});
}

void Client::showCommands(bool all) {
  for (auto it = unshownCommands_.begin(); it != unshownCommands_.end();) {
    if (!all && it->second.createdAt >= agentLineNo_) {
      ++it;
      continue;
    }
    notice("The agent runs: $ " + it->second.line);
    it = unshownCommands_.erase(it);
  }
}

void Client::closeTool(const std::string& toolId, Tool& tool, bool ok) {
  // `tool` is still used after this call, so closing must leave the entry in the table.
  tools_.close(toolId);
  if (auto rest = tool.lines.flush(); !rest.empty())
    toSurface("tool_output", core::Value{{"id", toolId}, {"text", rest}});
  // Unfinished lines of the call's terminals go out as well, before tool_result. The links
  // themselves stay.
  for (auto& [term, owner] : terminalTool_) {
    if (owner != toolId) continue;
    if (auto rest = terminalLines_[term].flush(); !rest.empty())
      toSurface("tool_output", core::Value{{"id", toolId}, {"text", rest}});
  }
  // The text is empty because the output has already gone out in tool_output frames.
  toSurface("tool_result",
            core::Value{{"id", toolId}, {"name", tool.title}, {"status", ok ? "ok" : "error"}, {"text", ""}});
}

}  // namespace acp
