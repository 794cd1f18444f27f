#include "acp/reply_chunk.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "acp/json.h"
#include "acp/text.h"

namespace acp {
namespace {

// The objects on the way to the text, and every other container.
enum class Role : std::uint8_t { Top, Params, Update, Content, Other };

// The keys that matter, one bit each: a second one sends the line to the general reading,
// which keeps the last of them.
enum Seen : unsigned {
  SawMethod = 1u << 0,
  SawParams = 1u << 1,
  SawSessionId = 1u << 2,
  SawUpdate = 1u << 3,
  SawKind = 1u << 4,
  SawContent = 1u << 5,
  SawType = 1u << 6,
  SawText = 1u << 7,
  SawAll = (1u << 8) - 1,
};

// Reads the parse as it goes and gives up (returns false, which ends the parse) at the first
// thing that makes the line anything but a reply chunk.
class ChunkSax {
 public:
  ReplyChunk chunk;
  unsigned seen = 0;

  // The parser's callbacks, by the names it calls them.
  // NOLINTBEGIN(readability-identifier-naming)

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t) { return scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
  bool binary(Json::binary_t&) { return false; }

  bool string(std::string& value) {
    switch (slot()) {
      case SawMethod:
        return mark(SawMethod) && value == "session/update";
      case SawSessionId:
        chunk.sessionId = std::move(value);
        return mark(SawSessionId);
      case SawKind:
        return mark(SawKind) && value == "agent_message_chunk";
      case SawType:
        return mark(SawType) && value == "text";
      case SawText:
        chunk.text = std::move(value);
        return mark(SawText);
      case 0:
        return !idHere();
      default:
        return false;  // a string where an object must be
    }
  }

  bool start_object(std::size_t) {
    Role role = Role::Other;
    if (stack_.empty()) {
      role = Role::Top;
    } else {
      switch (slot()) {
        case SawParams:
          role = Role::Params;
          break;
        case SawUpdate:
          role = Role::Update;
          break;
        case SawContent:
          role = Role::Content;
          break;
        case 0:
          if (idHere()) return false;
          break;
        default:
          return false;  // an object where a string must be
      }
      if (role != Role::Other && !mark(slot())) return false;
    }
    return push(role);
  }
  bool start_array(std::size_t) {
    if (stack_.empty() || slot() != 0 || idHere()) return false;
    return push(Role::Other);
  }
  bool end_object() { return pop(); }
  bool end_array() { return pop(); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  // NOLINTEND(readability-identifier-naming)

 private:
  std::vector<Role> stack_;
  std::string key_;  // the key of the value that comes next

  // Which key that matters the coming value is under (0: none).
  unsigned slot() const {
    struct Slot {
      Role in;
      std::string_view key;
      unsigned bit;
    };
    static constexpr Slot kSlots[] = {
        {Role::Top, "method", SawMethod},          {Role::Top, "params", SawParams},
        {Role::Params, "sessionId", SawSessionId}, {Role::Params, "update", SawUpdate},
        {Role::Update, "sessionUpdate", SawKind},  {Role::Update, "content", SawContent},
        {Role::Content, "type", SawType},          {Role::Content, "text", SawText},
    };
    if (stack_.empty()) return 0;
    for (const Slot& s : kSlots)
      if (s.in == stack_.back() && s.key == key_) return s.bit;
    return 0;
  }
  // A request or a response: never a notification.
  bool idHere() const { return !stack_.empty() && stack_.back() == Role::Top && key_ == "id"; }
  bool scalar() { return slot() == 0 && !idHere(); }
  bool mark(unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  }
  bool push(Role role) {
    if (stack_.size() >= kMaxJsonNesting) return false;
    stack_.push_back(role);
    return true;
  }
  bool pop() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace

std::optional<ReplyChunk> readReplyChunk(std::string_view line) {
  // The parser ends its input at a NUL byte, where the general reading still counts the nesting
  // of what follows: such lines go the general way.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  ChunkSax sax;
  if (!Json::sax_parse(line.data(), line.data() + line.size(), &sax)) return std::nullopt;
  if (sax.seen != SawAll) return std::nullopt;
  return std::move(sax.chunk);
}

}  // namespace acp
