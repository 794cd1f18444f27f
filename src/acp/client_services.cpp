// What the client serves the agent: files inside the workspace and terminals.
#include <algorithm>

#include "acp/client.h"
#include "core/utf8.h"

namespace acp {

namespace {

// The first two are standard JSON-RPC codes; -32002 lies in the range the standard leaves to
// servers, -32099 to -32000.
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kResourceNotFound = -32002;

// Keeps a missing value apart from zero. 10 gives 10, while "10", 10.0 or no value at all gives
// nothing.
std::optional<std::int64_t> optionalInt(const Json& j, std::string_view key) {
  const Json& v = field(j, key);
  if (v.is_number_integer() || v.is_number_unsigned()) return integer(j, key);
  return std::nullopt;
}

// Two of the cases are told by how the message ends, so rewording those messages where they are
// made would turn a refusal into an internal error here.
int codeFor(const core::Error& e) {
  if (e.is(ENOENT)) return kResourceNotFound;
  // Paths the agent may not use, files that are not text files, and writes the user could not
  // make: the request is refused as it stands.
  if (e.text.ends_with("outside the workspace") || e.text.ends_with("not a regular file"))
    return kInvalidParams;
  if (e.is(EACCES) || e.is(EPERM) || e.is(EROFS)) return kInvalidParams;
  return kInternalError;
}

}  // namespace

void Client::onReadTextFile(const Json& id, const Json& params) {
  if (!fs_) return respondError(id, kInternalError, "the workspace cannot be used");
  auto content = fs_->read(text(params, "path"), optionalInt(params, "line"), optionalInt(params, "limit"));
  if (!content) return respondError(id, codeFor(content.error()), content.error().text);
  // The file may hold bytes that are not valid UTF-8, which JSON text cannot carry.
  respond(id, Json{{"content", core::sanitizeUtf8(*content)}});
}

// A failed write ends with the error reply: no diff is shown and nothing is added to the turn's
// files. After a good one the agent is answered first, then the surface is told.
void Client::onWriteTextFile(const Json& id, const Json& params) {
  if (!fs_) return respondError(id, kInternalError, "the workspace cannot be used");
  const std::string content = text(params, "content");
  auto written = fs_->write(text(params, "path"), content);
  if (!written) return respondError(id, codeFor(written.error()), written.error().text);
  respond(id, Json::object());
  // The agent asked the user before writing; the surface shows what changed.
  const std::string shown = fs_->relative(written->path);
  showDiff(shown, written->oldText, content);
  toSurface("file_changed",
            core::Value{{"path", shown}, {"change", written->created ? "created" : "edited"}});
  // Only writes during a running turn count towards files_changed in its turn_end frame, and a
  // file written twice is listed once.
  if (turn_.active && std::find(turn_.files.begin(), turn_.files.end(), shown) == turn_.files.end())
    turn_.files.push_back(shown);
}

// Create is handled first because it has no terminal id yet. The method is checked before the id,
// so an unknown method gets "Method not found" even when its terminal does not exist either. Past
// those checks the id is known, and release is the one case left at the end.
void Client::onTerminal(const std::string& method, const Json& id, const Json& params) {
  const std::string term = text(params, "terminalId");
  if (method == "terminal/create") {
    if (!fs_) return respondError(id, kInternalError, "the workspace cannot be used");
    auto created = terminals_.create(params, *fs_);
    if (!created) return respondError(id, codeFor(created.error()), created.error().text);
    return respond(id, Json{{"terminalId", *created}});
  }
  if (method != "terminal/output" && method != "terminal/wait_for_exit" && method != "terminal/kill" &&
      method != "terminal/release")
    return respondError(id, -32601, "Method not found: " + method);
  if (!terminals_.known(term)) return respondError(id, kInvalidParams, "no terminal " + term);
  if (method == "terminal/output") return respond(id, *terminals_.output(term));
  if (method == "terminal/wait_for_exit") {
    // A terminal that has already exited is answered at once. Otherwise the request id is parked,
    // and onTerminalEvents replies when the exit comes in.
    if (auto exit = terminals_.exitOf(term)) return respond(id, exit->toJson());
    exitWaiters_[term].push_back(id);
    return;
  }
  if (method == "terminal/kill") {
    // The terminal's link to its tool call stays, so output that still arrives after a kill
    // reaches the card; release is what drops it.
    terminals_.kill(term);
    return respond(id, Json::object());
  }
  terminals_.release(term);
  terminalTool_.erase(term);
  terminalLines_.erase(term);
  respond(id, Json::object());
}

// Output is handled before exits, so the last text of a program is passed on before the agent
// hears that it ended. Output of a terminal tied to no tool call is not shown.
void Client::onTerminalEvents(const Terminals::Events& ev) {
  for (const auto& [term, bytes] : ev.output) {
    auto owner = terminalTool_.find(term);
    if (owner != terminalTool_.end()) toolOutput(owner->second, terminalLines_[term], bytes);
  }
  for (const auto& term : ev.exited) {
    auto exit = terminals_.exitOf(term);
    // Several requests may wait for the same exit, and each gets its own reply. With none waiting
    // nothing is lost: a later wait_for_exit finds the exit through exitOf.
    auto waiters = exitWaiters_.find(term);
    if (waiters == exitWaiters_.end()) continue;
    for (const auto& w : waiters->second) respond(w, exit ? exit->toJson() : Json::object());
    exitWaiters_.erase(waiters);
  }
}

}  // namespace acp
