#pragma once
// The pure half of the frames <-> ACP mapping: what one side's values become on the other,
// without any I/O, so each rule can be checked on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/json.h"
#include "core/value.h"

namespace acp {

// The permission option an approval or a denial stands for. Options come in the agent's order
// (an "always" one may come first), so the choice goes by kind: approve = allow_once, else
// allow_always; deny = reject_once, else reject_always. nullopt when the agent offers none.
std::optional<std::string> chooseOption(const Json& options, bool approve);
// The option the user picked in the dialog, when the agent offered one with that id.
std::optional<std::string> offeredOption(const Json& options, const std::string& optionId);
// The agent's options as the approval_request frame's "options" items: id, label (the
// option's name) and detail (its kind: allow_once, allow_always, reject_once, reject_always).
core::Value permissionOptions(const Json& options);
// A tool call's locations as "path" or "path:line", each path passed through `shown`.
template <typename Shown>
std::vector<std::string> toolLocations(const Json& toolCall, Shown&& shown) {
  std::vector<std::string> out;
  for (const auto& loc : field(toolCall, "locations")) {
    std::string path = text(loc, "path");
    if (path.empty()) continue;
    path = shown(path);
    if (const auto line = integer(loc, "line", -1); line >= 0) path += ":" + std::to_string(line);
    out.push_back(std::move(path));
  }
  return out;
}

// A plan's entries as the frame's steps, each marked with its status.
std::vector<std::string> planSteps(const Json& entries);

// How a session/prompt result's stop reason ends the turn.
struct StopOutcome {
  bool cancelled = false;
  bool failed = false;
  std::string notice;  // why the turn failed, empty when it did not
};
StopOutcome stopOutcome(std::string_view stopReason);

// A token count as the surface can show it: 0 .. 2^53 (what a double holds exactly); negative
// numbers and what is not a number count 0.
inline constexpr std::int64_t kMaxShownCount = std::int64_t{1} << 53;
std::int64_t shownCount(const Json& v);

// The text of a content block; a short placeholder line for what is not text, never raw data.
std::string contentText(const Json& block);

// A tool call's kind, locations and raw input as the frame's params.
core::Value toolParams(const Json& toolCall);

// What the user reads when the agent wants a login first.
std::string authMessage(const Json& authMethods);

// A select option of the session (the model, above all) and its values.
struct SelectOption {
  std::string configId;
  std::string current;
  struct Value {
    std::string id, name, description;
  };
  std::vector<Value> values;
  std::string currentName() const;
};
// The config option of `category` ("model"), or nullopt.
std::optional<SelectOption> selectOption(const Json& configOptions, std::string_view category);
// The older form: a session's "models" state (currentModelId, availableModels).
std::optional<SelectOption> modelState(const Json& models);

// One row of a "list" frame.
core::Value listItem(std::string_view id, std::string_view label, std::string_view detail, bool active,
                     std::string_view updated = {});

}  // namespace acp
