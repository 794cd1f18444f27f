#pragma once
// Frames: one JSON object per line between the surface and the runtime, protocol version 1.
// decodeFrame reads the runtime's lines leniently (keys match without regard to case, unknown
// keys are ignored, invalid UTF-8 becomes U+FFFD); encodeFrame writes byte-exact lines (compact,
// keys in byte order, HTML-sensitive characters and line separators escaped, one "\n").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/utf8.h"
#include "core/value.h"

namespace core {

inline constexpr std::int64_t kProtocolVersion = 1;

// Objects and arrays nest at most this deep in a frame, the frame object itself counted. What
// holds a frame's "params" is copied, compared and printed recursively, so deeper frames are
// refused both ways: decodeFrame fails with "not a frame: nested deeper than 64 levels" and
// encodeFrame with "encode <kind>: nested deeper than 64 levels".
inline constexpr std::size_t kMaxNesting = 64;

// One row of a list, or one answer of a question.
struct ListItem {
  std::string id;        // "id": value sent back when the row is chosen
  std::string label;     // "label"
  std::string detail;    // "detail"
  bool active = false;   // "active": the current choice
  bool enabled = false;  // "enabled"
  std::string updated;   // "updated"

  bool operator==(const ListItem&) const = default;
};

// The 22 kinds the surface accepts from the runtime, in declaration order; on the wire "t" holds
// them in lower case with underscores ("turn_start").
enum class FrameKind {
  Ready,
  Token,
  TurnStart,
  TurnEnd,
  Plan,
  ToolCall,
  ToolOutput,
  ToolResult,
  Diff,
  FileChanged,
  Test,
  Usage,
  Status,
  Notice,
  Error,
  ApprovalRequest,
  Clarify,
  List,
  CommandResult,
  Agent,
  ShellExit,
  Goodbye,
};

// Every field any frame kind may carry; a frame uses only the fields of its kind.
struct Frame {
  std::int64_t version = 0;               // "v"
  FrameKind kind = FrameKind::Ready;      // "t" (decodeFrame always sets it)
  double time = 0;                        // "ts"
  std::string text;                       // "text"
  std::string message;                    // "message"
  std::string detail;                     // "detail"
  std::string diff;                       // "diff"
  std::string id;                         // "id"
  std::string name;                       // "name"
  std::string task;                       // "task"
  std::string source;                     // "source"
  std::string path;                       // "path"
  std::string route;                      // "route"
  std::string level;                      // "level"
  std::string role;                       // "role" of a notice: "user" for a replayed prompt
  std::string status;                     // "status"
  std::string phase;                      // "phase"
  std::string mode;                       // "mode"
  std::string session;                    // "session"
  std::string cwd;                        // "cwd"
  std::string user;                       // "user"
  std::string tier;                       // "tier"
  std::string agent;                      // "agent": the agent korvane-acp drives, by name
  std::string agentVersion;               // "agent_version"
  std::vector<std::string> commands;      // "commands"
  std::vector<std::string> capabilities;  // "capabilities"
  std::string objective;                  // "objective"
  std::vector<std::string> steps;         // "steps"
  Value params;                           // "params": an object (numbers are doubles), or null when absent
  bool running = false;                   // "running"
  bool streaming = false;                 // "streaming"
  bool duplicate = false;                 // "duplicate"
  double timeout = 0;                     // "timeout": seconds
  std::int64_t turn = 0;                  // "turn"
  double elapsed = 0;                     // "elapsed": seconds
  std::int64_t inputTokens = 0;           // "input_tokens"
  std::int64_t outputTokens = 0;          // "output_tokens"
  bool tokensReported = false;            // "tokens_reported": the counts are the agent's own
  std::int64_t contextUsed = 0;           // "context_used": tokens in the agent's context window
  std::int64_t contextSize = 0;           // "context_size": that window's size
  std::int64_t toolCalls = 0;             // "tool_calls"
  std::vector<std::string> filesChanged;  // "files_changed"
  bool cancelled = false;                 // "cancelled"
  bool failed = false;                    // "failed"
  std::int64_t turns = 0;                 // "turns"
  std::int64_t code = 0;                  // "code"
  std::string what;                       // "what"
  std::vector<ListItem> items;            // "items"
  std::string question;                   // "question"
  std::vector<ListItem> options;          // "options"
  bool recoverable = false;               // "recoverable"
  std::string change;                     // "change"
  std::string command;                    // "command"
  std::int64_t passed = 0;                // "passed"
  std::string state;                      // "state"
  std::string toolKind;                   // "kind": what a tool call does, as a word ("execute")
  std::vector<std::string> locations;     // "locations": where a tool call works ("path:line")
  std::string onTimeout;                  // "on_timeout": what the runtime does at an approval's deadline
};

// The kinds' wire names, in the order of FrameKind.
const std::vector<std::string>& frameKinds();
bool isFrameKind(std::string_view kind);
std::optional<FrameKind> frameKindOf(std::string_view kind);
// The wire name of a kind, as "t" holds it.
std::string_view frameKindName(FrameKind kind);

// Reads one inbound line. Errors: "empty line", "not a frame: <reader error>",
// "frame has no kind", "unknown frame kind \"...\"", and the version mismatch message.
Result<Frame> decodeFrame(std::string_view line);

// Builds one outbound line, "\n" included. `params` is an object or null; its entries
// become top-level keys and may replace "v" and "t". Fails with "encode <kind>: <why>"
// for values JSON cannot hold (NaN, infinities) or params that are not an object.
Result<std::string> encodeFrame(std::string_view kind, const Value& params = {});

// A double-quoted text with backslash escapes for quotes, backslashes and control characters,
// as error messages quote outside input.
std::string quote(std::string_view s);

}  // namespace core
