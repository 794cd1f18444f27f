#pragma once
// The quick reading of the line an agent sends most: a session/update notification carrying a
// piece of its reply as text. An agent streams its replies in many such lines, and building the
// whole JSON document for each one costs more than all else korvane-acp does with it.
#include <optional>
#include <string>
#include <string_view>

namespace acp {

struct ReplyChunk {
  std::string sessionId;
  std::string text;
};

// The session and text of `line` when it is exactly such a notification: an object with the
// method "session/update" and no "id", its params' sessionId a string, their update an
// "agent_message_chunk" whose content is {"type":"text","text":…}; keys in any order, other keys
// ignored. Anything else (including invalid JSON or UTF-8, a repeated key that matters, nesting
// past kMaxJsonNesting) gives nullopt and is left to the general reading, which agrees with this
// one on every line this one takes.
std::optional<ReplyChunk> readReplyChunk(std::string_view line);

}  // namespace acp
