/*
 * Turns an agent's JSON into the plain values, texts and small structs that frames are built from,
 * and picks permission options by kind or id. The functions keep no state and do not call for any
 * order among themselves. They read through the lenient field(), text() and integer(), so a
 * malformed entry is skipped or gets a fallback rather than raising an error. Lists keep the
 * agent's order.
 */
#include "acp/mapping.h"

#include <algorithm>

namespace acp {

std::optional<std::string> chooseOption(const Json& options, bool approve) {
  const char* kinds[2] = {approve ? "allow_once" : "reject_once", approve ? "allow_always" : "reject_always"};
  // Kinds are the outer loop so that the preferred kind wins over the agent's order: with
  // allow_always listed before allow_once, an approval still returns the allow_once id.
  for (const char* kind : kinds) {
    if (!options.is_array()) break;
    for (const auto& o : options) {
      if (text(o, "kind") == kind && field(o, "optionId").is_string()) return text(o, "optionId");
    }
  }
  return std::nullopt;
}

std::optional<std::string> offeredOption(const Json& options, const std::string& optionId) {
  // An empty id never matches, even if the agent offers an option whose id is empty.
  if (optionId.empty() || !options.is_array()) return std::nullopt;
  for (const auto& o : options)
    if (field(o, "optionId").is_string() && text(o, "optionId") == optionId) return optionId;
  return std::nullopt;
}

core::Value permissionOptions(const Json& options) {
  core::Value::Array items;
  if (!options.is_array()) return core::Value(std::move(items));
  for (const auto& o : options) {
    if (!field(o, "optionId").is_string()) continue;
    const std::string id = text(o, "optionId");
    // The id doubles as the label when the option has no name string.
    items.push_back(core::Value{{"id", id}, {"label", text(o, "name", id)}, {"detail", text(o, "kind")}});
  }
  return core::Value(std::move(items));
}

std::vector<std::string> planSteps(const Json& entries) {
  std::vector<std::string> steps;
  if (!entries.is_array()) return steps;
  for (const auto& e : entries) {
    const std::string status = text(e, "status");
    // A missing or unknown status gets the same open circle as a step not yet started.
    const char* mark = status == "completed" ? "✓ " : status == "in_progress" ? "▸ " : "○ ";
    steps.push_back(mark + text(e, "content"));
  }
  return steps;
}

StopOutcome stopOutcome(std::string_view stopReason) {
  StopOutcome o;
  if (stopReason == "end_turn") return o;
  if (stopReason == "cancelled") {
    o.cancelled = true;
    return o;
  }
  // From here on the turn counts as failed, so an empty or new stop reason is reported rather than
  // taken for a normal end.
  o.failed = true;
  if (stopReason == "refusal")
    o.notice = "The agent refused to go on with this turn.";
  else if (stopReason == "max_tokens")
    o.notice = "The agent stopped: it reached its token limit.";
  else if (stopReason == "max_turn_requests")
    o.notice = "The agent stopped: it reached its limit of requests in one turn.";
  else
    o.notice = "The agent stopped for a reason this program does not know: " + std::string(stopReason);
  return o;
}

std::int64_t shownCount(const Json& v) {
  // Tested before is_number_integer(), which is also true for unsigned values: read as signed, one
  // above INT64_MAX would turn negative and be shown as 0 instead of the maximum.
  if (v.is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), kMaxShownCount));
  if (v.is_number_integer()) return std::clamp<std::int64_t>(v.get<std::int64_t>(), 0, kMaxShownCount);
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!(d > 0)) return 0;  // also NaN
    // Compared before the cast, because converting a double outside the integer's range is
    // undefined. Fractions are dropped: 2.9 gives 2.
    return d >= static_cast<double>(kMaxShownCount) ? kMaxShownCount : static_cast<std::int64_t>(d);
  }
  return 0;
}

std::string contentText(const Json& block) {
  const std::string type = text(block, "type");
  if (type == "text") return text(block, "text");
  if (type == "image") return "[image " + text(block, "mimeType", "of unknown type") + "]\n";
  if (type == "audio") return "[audio " + text(block, "mimeType", "of unknown type") + "]\n";
  if (type == "resource_link")
    return "[" + text(block, "name", text(block, "uri")) + "](" + text(block, "uri") + ")\n";
  if (type == "resource") {
    const Json& r = field(block, "resource");
    // An embedded text resource is passed on whole; one without text shows only its uri, so binary
    // content stays out.
    if (field(r, "text").is_string()) return text(r, "text");
    return "[resource " + text(r, "uri") + "]\n";
  }
  // A type not handled above shows its own name, as in "[video]", and a block without a type shows
  // "[content]".
  return "[" + (type.empty() ? std::string("content") : type) + "]\n";
}

core::Value toolParams(const Json& toolCall) {
  core::Value::Object p;
  if (const std::string kind = text(toolCall, "kind"); !kind.empty()) p.emplace("kind", kind);
  core::Value::Array paths;
  // Needs no array check: a null value yields no iterations, and an element that is not an object
  // gives an empty path and is skipped.
  for (const auto& loc : field(toolCall, "locations")) {
    std::string path = text(loc, "path");
    if (path.empty()) continue;
    if (const auto line = integer(loc, "line", -1); line >= 0) path += ":" + std::to_string(line);
    paths.emplace_back(std::move(path));
  }
  if (!paths.empty()) p.emplace("locations", std::move(paths));
  if (const Json& input = field(toolCall, "rawInput"); !input.is_null()) {
    if (input.is_object()) {
      // The input's members go in beside "kind" and "locations", not under a key of their own.
      // They are added last and by emplace, so the order matters when an input uses one of those
      // two names.
      for (const auto& [k, v] : input.items()) p.emplace(k, toValue(v));
    } else {
      p.emplace("input", toValue(input));
    }
  }
  return core::Value(std::move(p));
}

std::string authMessage(const Json& authMethods) {
  std::string msg = "The agent needs you to log in before it starts a session.";
  std::string list;
  if (authMethods.is_array()) {
    for (const auto& m : authMethods) {
      // The id stands in for a missing name; a method with neither is left out of the list.
      const std::string name = text(m, "name", text(m, "id"));
      if (name.empty()) continue;
      list += "\n  · " + name;
      if (const std::string d = text(m, "description"); !d.empty()) list += " — " + d;
    }
  }
  if (!list.empty()) msg += " It offers:" + list;
  msg += "\nLog in once with the agent's own command, then send your prompt again.";
  return msg;
}

std::string SelectOption::currentName() const {
  for (const auto& v : values)
    if (v.id == current) return v.name.empty() ? v.id : v.name;
  // A current id that is not among the values is returned as it is, so the caller still has
  // something to show.
  return current;
}

namespace {

void addValues(const Json& options, SelectOption& out) {
  for (const auto& o : options) {
    if (field(o, "options").is_array()) {  // a group
      // Groups are flattened at any depth: their values join the same list in order and the
      // group's own name is dropped.
      addValues(field(o, "options"), out);
      continue;
    }
    if (!field(o, "value").is_string()) continue;
    out.values.push_back({text(o, "value"), text(o, "name"), text(o, "description")});
  }
}

}  // namespace

std::optional<SelectOption> selectOption(const Json& configOptions, std::string_view category) {
  if (!configOptions.is_array()) return std::nullopt;
  for (const auto& o : configOptions) {
    if (text(o, "category") != category || text(o, "type") != "select") continue;
    SelectOption s;
    s.configId = text(o, "id");
    s.current = text(o, "currentValue");
    if (field(o, "options").is_array()) addValues(field(o, "options"), s);
    // An option without an id is passed over and the search goes on, so a returned SelectOption
    // has a non-empty configId.
    if (!s.configId.empty()) return s;
  }
  return std::nullopt;
}

std::optional<SelectOption> modelState(const Json& models) {
  if (!field(models, "availableModels").is_array()) return std::nullopt;
  // configId stays empty in this form, unlike in a result of selectOption(), which lets a caller
  // tell the two apart.
  SelectOption s;
  s.current = text(models, "currentModelId");
  for (const auto& m : field(models, "availableModels")) {
    if (!field(m, "modelId").is_string()) continue;
    s.values.push_back({text(m, "modelId"), text(m, "name"), text(m, "description")});
  }
  return s;
}

core::Value listItem(std::string_view id, std::string_view label, std::string_view detail, bool active,
                     std::string_view updated) {
  core::Value::Object o{
      {"id", id}, {"label", label}, {"detail", detail}, {"active", active}, {"enabled", true}};
  // The key is left out altogether when there is no time to show, rather than sent empty.
  if (!updated.empty()) o.emplace("updated", updated);
  return core::Value(std::move(o));
}

}  // namespace acp
