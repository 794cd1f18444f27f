// The agent asks the user: a permission becomes the surface's approval dialog, with the
// agent's own options, the change it would make as a diff, and a deadline after which it is
// denied. The tool call's card says that it waits meanwhile.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "acp/client.h"
#include "acp/unified_diff.h"

namespace acp {

namespace {

// Looked up anew for each request, with kPermissionTimeout as the default.
std::chrono::milliseconds permissionTimeout() {
  return millisFromEnv("KORVANE_ACP_PERMISSION_MS", kPermissionTimeout);
}

}  // namespace

// Sends the card afresh from what is recorded about the tool, always as running. Closed tools must
// not come here: both permission paths check for that first, or a finished card would show as
// running again.
void Client::showToolCard(const std::string& toolId, const Tool& tool) {
  core::Value card{{"id", toolId}, {"name", tool.title}, {"params", tool.params}, {"running", true}};
  if (!tool.kind.empty()) card["kind"] = tool.kind;
  if (!tool.locations.empty()) {
    core::Value::Array locs;
    for (const auto& l : tool.locations) locs.emplace_back(l);
    card["locations"] = std::move(locs);
  }
  if (tool.waiting) card["status"] = "waiting";
  toSurface("tool_call", card);
}

// Nothing is answered here unless the turn is over or being cancelled. Otherwise the request is
// parked in permissions_, and the agent gets its reply from settlePermission, through the user's
// answer, the deadline, a cancel or the end of the turn.
void Client::onPermissionRequest(const Json& id, const Json& params) {
  const Json& call = field(params, "toolCall");
  // Comes before the lookup in tools_, so that a call first heard of through this request can be
  // found there.
  onToolCall(call);
  if (!turn_.active || turn_.cancelRequested) {
    respond(id, Json{{"outcome", {{"outcome", "cancelled"}}}});
    return;
  }
  const std::string toolId = text(call, "toolCallId");
  std::string title = text(call, "title");
  Tool* known = tools_.find(toolId);
  if (title.empty() && known) title = known->title;
  if (title.empty()) title = "tool";
  const auto timeout = permissionTimeout();
  const std::string frameId = "perm-" + std::to_string(nextPermission_++);
  // The entry keeps the agent's rpc id and options, since the surface's reply names only the frame
  // id.
  permissions_[frameId] = Permission{id, field(params, "options"), toolId, title, Clock::now() + timeout};
  if (known && !known->closed) {
    known->waiting = true;
    showToolCard(toolId, *known);
  }
  // What the call said when it started, with what the request adds on top.
  core::Value p = known ? known->params : core::Value(core::Value::Object{});
  // Merged key by key, the request winning: {path: a, mode: x} with {path: b} added gives {path:
  // b, mode: x}.
  const core::Value added = toolParams(call);
  for (const auto& [k, v] : added.asObject()) p[k] = v;
  // The timeout goes out in seconds, so 1500 ms becomes 1.5. The deadline stored above is what
  // expirePermissions goes by, whatever the surface does.
  core::Value request{{"id", frameId},
                      {"name", title},
                      {"params", p},
                      {"timeout", std::chrono::duration<double>(timeout).count()},
                      {"on_timeout", "deny"}};
  if (core::Value options = permissionOptions(field(params, "options")); !options.empty())
    request["options"] = std::move(options);
  // The change an edit would make, as the dialog shows it.
  std::string diff;
  for (const auto& item : field(call, "content")) {
    if (text(item, "type") != "diff" || text(item, "path").empty()) continue;
    const std::string path = text(item, "path");
    diff += unifiedDiff(fs_ ? fs_->relative(path) : path, text(item, "oldText"), text(item, "newText"));
  }
  if (!diff.empty()) request["diff"] = diff;
  toSurface("approval_request", request);
}

// Each request is answered once at most: the entry is erased here, and an unknown id does nothing.
// The erase stays last because frameId may refer to the key inside that entry, as it does when
// called from the loops below.
void Client::settlePermission(const std::string& frameId, const Json& outcome) {
  auto it = permissions_.find(frameId);
  if (it == permissions_.end()) return;
  respond(it->second.rpcId, Json{{"outcome", outcome}});
  if (Tool* tool = tools_.find(it->second.toolId); tool && tool->waiting) {
    tool->waiting = false;
    if (!tool->closed) showToolCard(it->second.toolId, *tool);
  }
  permissions_.erase(it);
}

void Client::settlePermissions() {
  while (!permissions_.empty()) settlePermission(permissions_.begin()->first, Json{{"outcome", "cancelled"}});
}

// The earliest deadline among the open requests, or nothing when none is open.
std::optional<Client::Clock::time_point> Client::permissionDeadline() const {
  std::optional<Clock::time_point> first;
  for (const auto& [id, p] : permissions_)
    if (!first || p.deadline < *first) first = p.deadline;
  return first;
}

void Client::expirePermissions(Clock::time_point now) {
  for (auto it = permissions_.begin(); it != permissions_.end();) {
    // Taken before settling, which erases the current entry and would leave the iterator invalid.
    // The title is copied below for the same reason.
    const auto next = std::next(it);
    if (it->second.deadline <= now) {
      const std::string title = it->second.title;
      // Prefers an option of the agent's that stands for a refusal; when there is none, the
      // outcome is cancelled.
      const auto option = chooseOption(it->second.options, false);
      settlePermission(it->first, option ? Json{{"outcome", "selected"}, {"optionId", *option}}
                                         : Json{{"outcome", "cancelled"}});
      notice("No answer in time: " + title + " was denied.", "warn");
    }
    it = next;
  }
}

}  // namespace acp
