#pragma once
// Frames: one JSON object per line between the surface and the runtime, protocol version 1.
// DecodeFrame reads the runtime's lines leniently (keys match without regard to case, unknown
// keys are ignored, invalid UTF-8 becomes U+FFFD); EncodeFrame writes byte-exact lines (compact,
// keys in byte order, HTML-sensitive characters and line separators escaped, one "\n").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/utf8.h"

namespace core {

inline constexpr std::int64_t protocolVersion = 1;

// Objects and arrays nest at most this deep in a frame, the frame object itself counted. What
// holds a frame's "params" is copied, compared and printed recursively, so deeper frames are
// refused both ways: DecodeFrame fails with "not a frame: nested deeper than 64 levels" and
// EncodeFrame with "encode <kind>: nested deeper than 64 levels".
inline constexpr std::size_t maxNesting = 64;

// One row of a list, or one answer of a question.
struct ListItem {
  std::string ID;        // "id": value sent back when the row is chosen
  std::string Label;     // "label"
  std::string Detail;    // "detail"
  bool Active = false;   // "active": the current choice
  bool Enabled = false;  // "enabled"
  std::string Updated;   // "updated"

  bool operator==(const ListItem&) const = default;
};

// Every field any frame kind may carry; a frame uses only the fields of its kind.
struct Frame {
  std::int64_t Version = 0;               // "v"
  std::string Kind;                       // "t"
  double Time = 0;                        // "ts"
  std::string Text;                       // "text"
  std::string Message;                    // "message"
  std::string Detail;                     // "detail"
  std::string Diff;                       // "diff"
  std::string ID;                         // "id"
  std::string Name;                       // "name"
  std::string Task;                       // "task"
  std::string Source;                     // "source"
  std::string Path;                       // "path"
  std::string Route;                      // "route"
  std::string Level;                      // "level"
  std::string Status;                     // "status"
  std::string Phase;                      // "phase"
  std::string Mode;                       // "mode"
  std::string Session;                    // "session"
  std::string Cwd;                        // "cwd"
  std::string User;                       // "user"
  std::string Tier;                       // "tier"
  std::vector<std::string> Commands;      // "commands"
  std::vector<std::string> Capabilities;  // "capabilities"
  std::string Objective;                  // "objective"
  std::vector<std::string> Steps;         // "steps"
  nlohmann::json Params;                  // "params": an object (numbers are doubles), or null when absent
  bool Running = false;                   // "running"
  bool Streaming = false;                 // "streaming"
  bool Duplicate = false;                 // "duplicate"
  double Timeout = 0;                     // "timeout": seconds
  std::int64_t Turn = 0;                  // "turn"
  double Elapsed = 0;                     // "elapsed": seconds
  std::int64_t InputTokens = 0;           // "input_tokens"
  std::int64_t OutputTokens = 0;          // "output_tokens"
  std::int64_t ToolCalls = 0;             // "tool_calls"
  std::vector<std::string> FilesChanged;  // "files_changed"
  bool Cancelled = false;                 // "cancelled"
  bool Failed = false;                    // "failed"
  std::int64_t Turns = 0;                 // "turns"
  std::int64_t Code = 0;                  // "code"
  std::string What;                       // "what"
  std::vector<ListItem> Items;            // "items"
  std::string Question;                   // "question"
  std::vector<ListItem> Options;          // "options"
  bool Recoverable = false;               // "recoverable"
  std::string Change;                     // "change"
  std::string Command;                    // "command"
  std::int64_t Passed = 0;                // "passed"
  std::int64_t Stateint = 0;              // never on the wire
  std::string State;                      // "state"
};

// The 22 kinds the surface accepts from the runtime, in declaration order.
const std::vector<std::string>& frameKinds();
bool isFrameKind(std::string_view kind);

// Reads one inbound line. Errors: "empty line", "not a frame: <reader error>",
// "frame has no kind", "unknown frame kind \"...\"", and the version mismatch message.
Result<Frame> DecodeFrame(std::string_view line);

// Builds one outbound line, "\n" included. `params` is a JSON object or null; its entries
// become top-level keys and may replace "v" and "t". Fails with "encode <kind>: <why>"
// for values JSON cannot hold (NaN, infinities) or params that are not an object.
Result<std::string> EncodeFrame(std::string_view kind, const nlohmann::json& params = nullptr);

// `line` without the white space around it; a line that trims to nothing is blank.
std::string_view trimSpace(std::string_view line);

// A double-quoted text with backslash escapes for quotes, backslashes and control characters,
// as error messages quote outside input.
std::string quote(std::string_view s);

}  // namespace core
