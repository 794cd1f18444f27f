// decodeFrame: a fast path for flat frames, and a SAX reader straight into Frame for the rest.
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/protocol.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace core {

namespace {

// The tag is the only record of what the void* from `at` points to: Int is std::int64_t, Float is
// double, Text is std::string, Bool is bool, TextList and ItemList are vectors of std::string and
// of ListItem, and Object is a Value. Both readers cast on it, so a table entry whose tag differs
// from its member's real type would write through the wrong type.
enum class Type { Int, Float, Text, Bool, TextList, ItemList, Object };

// What the readers fill: the frame, and its kind as written until decodeFrame looks it up.
struct Decoded {
  Frame frame;
  std::string kind;
};

// One accepted key of a frame. `at` computes the member's address inside the Decoded it is given,
// so the table itself holds no state and serves any number of decodes.
struct FrameField {
  const char* key;
  Type type;
  void* (*at)(Decoded&);
};

// The same for the objects inside an ItemList. FrameReader::key turns an entry of either table
// into a Target, and from there on both kinds of field share one code path.
struct ItemField {
  const char* key;
  Type type;
  void* (*at)(ListItem&);
};

#define KV_FIELD(key, type, member)                                      \
  {                                                                      \
    key, Type::type, [](Decoded& d) -> void* { return &d.frame.member; } \
  }
// Keys here must be lower case, since findField folds an unmatched key to lower case before its
// second lookup. "t" is written out by hand because it goes to Decoded::kind, outside the frame;
// "kind" is a different key and fills toolKind.
const FrameField kFrameFields[] = {
    KV_FIELD("v", Int, version),
    {"t", Type::Text, [](Decoded& d) -> void* { return &d.kind; }},
    KV_FIELD("ts", Float, time),
    KV_FIELD("text", Text, text),
    KV_FIELD("message", Text, message),
    KV_FIELD("detail", Text, detail),
    KV_FIELD("diff", Text, diff),
    KV_FIELD("id", Text, id),
    KV_FIELD("name", Text, name),
    KV_FIELD("task", Text, task),
    KV_FIELD("source", Text, source),
    KV_FIELD("path", Text, path),
    KV_FIELD("route", Text, route),
    KV_FIELD("level", Text, level),
    KV_FIELD("role", Text, role),
    KV_FIELD("status", Text, status),
    KV_FIELD("phase", Text, phase),
    KV_FIELD("mode", Text, mode),
    KV_FIELD("session", Text, session),
    KV_FIELD("cwd", Text, cwd),
    KV_FIELD("user", Text, user),
    KV_FIELD("tier", Text, tier),
    KV_FIELD("agent", Text, agent),
    KV_FIELD("agent_version", Text, agentVersion),
    KV_FIELD("commands", TextList, commands),
    KV_FIELD("capabilities", TextList, capabilities),
    KV_FIELD("objective", Text, objective),
    KV_FIELD("steps", TextList, steps),
    KV_FIELD("params", Object, params),
    KV_FIELD("running", Bool, running),
    KV_FIELD("streaming", Bool, streaming),
    KV_FIELD("duplicate", Bool, duplicate),
    KV_FIELD("timeout", Float, timeout),
    KV_FIELD("turn", Int, turn),
    KV_FIELD("elapsed", Float, elapsed),
    KV_FIELD("input_tokens", Int, inputTokens),
    KV_FIELD("output_tokens", Int, outputTokens),
    KV_FIELD("tokens_reported", Bool, tokensReported),
    KV_FIELD("context_used", Int, contextUsed),
    KV_FIELD("context_size", Int, contextSize),
    KV_FIELD("tool_calls", Int, toolCalls),
    KV_FIELD("files_changed", TextList, filesChanged),
    KV_FIELD("cancelled", Bool, cancelled),
    KV_FIELD("failed", Bool, failed),
    KV_FIELD("turns", Int, turns),
    KV_FIELD("code", Int, code),
    KV_FIELD("what", Text, what),
    KV_FIELD("items", ItemList, items),
    KV_FIELD("question", Text, question),
    KV_FIELD("options", ItemList, options),
    KV_FIELD("recoverable", Bool, recoverable),
    KV_FIELD("change", Text, change),
    KV_FIELD("command", Text, command),
    KV_FIELD("passed", Int, passed),
    KV_FIELD("state", Text, state),
    KV_FIELD("kind", Text, toolKind),
    KV_FIELD("locations", TextList, locations),
    KV_FIELD("on_timeout", Text, onTimeout),
};
#undef KV_FIELD

#define KV_ITEM(key, type, member)                                  \
  {                                                                 \
    key, Type::type, [](ListItem& i) -> void* { return &i.member; } \
  }
const ItemField kItemFields[] = {
    KV_ITEM("id", Text, id),         KV_ITEM("label", Text, label),     KV_ITEM("detail", Text, detail),
    KV_ITEM("active", Bool, active), KV_ITEM("enabled", Bool, enabled), KV_ITEM("updated", Text, updated),
};
#undef KV_ITEM

// Keys fold to lower case for matching. Besides ASCII, two non-ASCII letters fold onto field
// letters: U+017F (long s) onto "s" and U+212A (Kelvin sign) onto "k".
bool foldKey(std::string_view key, std::string& out) {
  // "Tool_Calls" becomes "tool_calls". On a false return `out` holds only the part folded so far
  // and must not be used.
  out.clear();
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (key.compare(i, 2, "\xC5\xBF") == 0) {
      out.push_back('s');
      // The loop's own ++i passes the first byte, so adding 1 skips the rest of a two-byte letter;
      // the three-byte letter below adds 2 for the same reason.
      i += 1;
    } else if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('k');
      i += 2;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return false;  // no field key has other non-ASCII letters
    } else {
      out.push_back(c);
    }
  }
  return true;
}

template <typename F, std::size_t N>
const std::unordered_map<std::string_view, const F*>& indexOf(const F (&fields)[N]) {
  // Built on first use, once for each combination of F and N, from the table passed in that first
  // call. A second table with the same element type and the same length would therefore get the
  // first table's index. The map is never deleted, so the returned reference stays valid until the
  // process ends, and its keys are views of the table's string literals.
  static const auto* index = [&] {
    auto* m = new std::unordered_map<std::string_view, const F*>();
    for (const F& f : fields) m->emplace(f.key, &f);
    return m;
  }();
  return *index;
}

template <typename F, std::size_t N>
const F* findField(const F (&fields)[N], std::string_view key, std::string& scratch) {
  const auto& index = indexOf(fields);
  // The exact spelling is tried first, so folding costs something only for keys that miss.
  // `scratch` belongs to the caller, which lets its buffer be reused from key to key. A null
  // result means an unknown key, whose value the readers skip without an error.
  if (auto it = index.find(key); it != index.end()) return it->second;
  if (!foldKey(key, scratch)) return nullptr;
  if (auto it = index.find(std::string_view(scratch)); it != index.end()) return it->second;
  return nullptr;
}

// The article is part of the name because wrongType puts it straight into a sentence, such as:
// "turn": a string where an integer was expected.
const char* typeName(Type t) {
  switch (t) {
    case Type::Int:
      return "an integer";
    case Type::Float:
      return "a number";
    case Type::Text:
      return "a string";
    case Type::Bool:
      return "a boolean";
    case Type::TextList:
      return "a list of strings";
    case Type::ItemList:
      return "a list of objects";
    case Type::Object:
      return "an object";
  }
  return "a value";
}

using json = nlohmann::json;  // NOLINT(readability-identifier-naming): the library's own name

// A SAX reader straight into a Frame: no document is built except the Value of "params".
class FrameReader {
 public:
  explicit FrameReader(Decoded& d) : decoded_(d) { stack_.reserve(8); }

  // A syntax error stops the parse. A type error is only recorded while reading goes on, so after
  // a parse both can be set, and decodeFrame looks at the syntax error first.
  const std::string& syntaxError() const { return syntax_; }
  const std::string& typeError() const { return typeErr_; }

  // Inside a list a null still takes up a place, as an empty string or a default ListItem, so
  // later elements keep their positions.
  bool null() {
    switch (top()) {
      case Ctx::Params:
        addDom(Value());
        return true;
      case Ctx::TextList:
        textList_->emplace_back();
        return true;
      case Ctx::ItemList:
        itemList_->emplace_back();
        return true;
      default:
        return true;  // a null leaves a field as it is; a null document is an empty frame
    }
  }

  bool boolean(bool v) {
    // addDom returns the address of the stored Value, which is never null, so as a bool it tells
    // the parser to go on.
    if (top() == Ctx::Params) return addDom(Value(v));
    if (void* p = scalarTarget(Type::Bool, "a boolean")) *static_cast<bool*>(p) = v;
    return true;
  }

  // NOLINTNEXTLINE(readability-identifier-naming): the name the JSON reader calls
  bool number_integer(json::number_integer_t v) { return integer(v, true, 0); }
  // NOLINTNEXTLINE(readability-identifier-naming): the name the JSON reader calls
  bool number_unsigned(json::number_unsigned_t v) {
    // The parser reports non-negative integers here, so 5 arrives this way and is passed on as
    // signed. From 9223372036854775808 upwards the value no longer fits std::int64_t; it then
    // travels in `big` with `fits` false, and integer() decides by field type whether that is an
    // error.
    if (v <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return integer(static_cast<std::int64_t>(v), true, 0);
    return integer(0, false, v);
  }

  // NOLINTNEXTLINE(readability-identifier-naming): the name the JSON reader calls
  bool number_float(json::number_float_t v, const std::string& literal) {
    if (top() == Ctx::Params) return finite(v, literal) && addDom(Value(v));
    if (top() == Ctx::TextList || top() == Ctx::ItemList) {
      wrongListElement("a number");
      return true;
    }
    const Target t = target();
    if (t.field == nullptr) return true;
    if (t.type == Type::Float) {
      if (finite(v, literal)) *static_cast<double*>(t.field) = v;
    } else if (t.type == Type::Int) {
      // An Int field takes no fraction or exponent, even for a whole value: 3.0 is refused, and
      // the literal is quoted as it was written.
      mismatch(literal + " is not an integer");
    } else {
      wrongType("a number");
    }
    return true;
  }

  bool string(std::string& v) {
    // The parser hands over its own buffer by non-const reference and allows it to be moved from,
    // so long texts are not copied.
    if (top() == Ctx::Params) return addDom(Value(std::move(v)));
    if (top() == Ctx::TextList) {
      textList_->push_back(std::move(v));
      return true;
    }
    if (void* p = scalarTarget(Type::Text, "a string")) *static_cast<std::string*>(p) = std::move(v);
    return true;
  }

  // JSON text has no binary values; the method exists because the SAX interface requires it.
  bool binary(json::binary_t&) { return true; }

  // NOLINTNEXTLINE(readability-identifier-naming): the name the JSON reader calls
  bool start_object(std::size_t) {
    const Ctx ctx = top();
    // Skipped containers are pushed too, so each end event pops exactly the context its start
    // event pushed.
    if (ctx == Ctx::Skip) return push(Ctx::Skip);
    if (ctx == Ctx::Params) {
      // The child is stored in its parent while still empty and then filled in place through the
      // pointer on dom_.
      Value* child = addDom(Value::Object());
      dom_.push_back(child);
      return push(Ctx::Params);
    }
    if (ctx == Ctx::Root) return push(Ctx::FrameObj);
    if (ctx == Ctx::ItemList) {
      // item_ points into the vector and is valid only until the list grows. That is long enough,
      // since the next element cannot start before this object has ended.
      item_ = &itemList_->emplace_back();
      return push(Ctx::ItemObj);
    }
    if (ctx == Ctx::TextList) {
      wrongType("an object");
      return push(Ctx::Skip);
    }
    const Target t = target();
    if (t.field != nullptr && t.type == Type::Object) {
      Value& params = *static_cast<Value*>(t.field);
      // Starting from a fresh object means a repeated "params" replaces the earlier one instead of
      // merging with it. dom_ then holds just this root, and end_object takes it off again.
      params = Value::Object();
      dom_.assign(1, &params);
      return push(Ctx::Params);
    }
    if (t.field != nullptr) wrongType("an object");
    return push(Ctx::Skip);
  }

  bool key(std::string& k) {
    const Ctx ctx = top();
    if (ctx == Ctx::Params) {
      // One key is enough for every depth. In {"a":{"b":1},"c":2} the object for "a" is stored by
      // start_object before "b" overwrites domKey_, and "c" arrives before its own value does.
      domKey_ = std::move(k);
    } else if (ctx == Ctx::FrameObj) {
      const FrameField* f = findField(kFrameFields, k, scratch_);
      // An unknown key gives an empty Target, which makes the coming value be ignored, whether it
      // is a scalar or a whole subtree. Unknown keys are therefore not an error.
      pending_ = f ? Target{f->at(decoded_), f->type, f->key} : Target{};
    } else if (ctx == Ctx::ItemObj) {
      const ItemField* f = findField(kItemFields, k, scratch_);
      pending_ = f ? Target{f->at(*item_), f->type, f->key} : Target{};
    }
    return true;
  }

  // NOLINTNEXTLINE(readability-identifier-naming): the name the JSON reader calls
  bool end_object() {
    const Ctx ctx = pop();
    if (ctx == Ctx::Params) dom_.pop_back();
    // A null value does not consume pending_, so it may still point into this item. It is cleared
    // here because the list may move its items when it grows.
    if (ctx == Ctx::ItemObj) pending_ = Target{};
    return true;
  }

  // NOLINTNEXTLINE(readability-identifier-naming): the name the JSON reader calls
  bool start_array(std::size_t) {
    const Ctx ctx = top();
    if (ctx == Ctx::Skip) return push(Ctx::Skip);
    if (ctx == Ctx::Params) {
      Value* child = addDom(Value::Array());
      dom_.push_back(child);
      return push(Ctx::Params);
    }
    if (ctx == Ctx::Root) {
      typeErr_ = "an array is not a frame object";
      return push(Ctx::Skip);
    }
    if (ctx == Ctx::TextList || ctx == Ctx::ItemList) {
      wrongType("an array");
      return push(Ctx::Skip);
    }
    const Target t = target();
    if (t.field != nullptr && t.type == Type::TextList) {
      textList_ = static_cast<std::vector<std::string>*>(t.field);
      // Cleared first, so a repeated key replaces the earlier list rather than adding to it.
      textList_->clear();
      // Kept apart from current_, which the fields of an item overwrite. With
      // "items":[{"id":"a"},5] current_ names "id" by the time the 5 is refused, while listKey_
      // still names "items".
      listKey_ = t.key;
      return push(Ctx::TextList);
    }
    if (t.field != nullptr && t.type == Type::ItemList) {
      itemList_ = static_cast<std::vector<ListItem>*>(t.field);
      itemList_->clear();
      listKey_ = t.key;
      return push(Ctx::ItemList);
    }
    if (t.field != nullptr) wrongType("an array");
    return push(Ctx::Skip);
  }

  // NOLINTNEXTLINE(readability-identifier-naming): the name the JSON reader calls
  bool end_array() {
    const Ctx ctx = pop();
    if (ctx == Ctx::Params) dom_.pop_back();
    return true;
  }

  // NOLINTNEXTLINE(readability-identifier-naming): the name the JSON reader calls
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (!what.empty() && what.front() == '[') {  // drop nlohmann's "[json.exception...] " tag
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // The message quotes the bytes it stopped at, which may end inside a UTF-8 sequence.
    syntax_ = sanitizeUtf8(what);
    // False ends the parse; decodeFrame then reports syntax_.
    return false;
  }

 private:
  // What the innermost open container is being read into. Root stands for an empty stack and is
  // never pushed. Skip covers a container whose content is dropped, and everything nested in it is
  // Skip as well.
  enum class Ctx { Root, FrameObj, ItemObj, TextList, ItemList, Params, Skip };
  // Where the next value goes. A null `field` means the value is ignored; `type` and `key` also
  // supply the wording of error messages.
  struct Target {
    void* field = nullptr;
    Type type = Type::Int;
    const char* key = "";
  };

  Ctx top() const { return stack_.empty() ? Ctx::Root : stack_.back(); }
  // Each start event goes through here, skipped containers included, so the limit counts real
  // nesting: exactly kMaxNesting open levels are accepted and the next one fails.
  bool push(Ctx c) {
    // The reader itself does not recurse; a deep frame is stopped before anything that does
    // sees it.
    if (stack_.size() >= kMaxNesting) {
      syntax_ = "nested deeper than " + std::to_string(kMaxNesting) + " levels";
      return false;  // stops the reader
    }
    stack_.push_back(c);
    return true;
  }
  // Needs a non-empty stack, which holds because the parser sends an end event only for a
  // container it has started.
  Ctx pop() {
    const Ctx c = stack_.back();
    stack_.pop_back();
    return c;
  }

  // The field the current value goes into; consumes the pending key.
  Target target() {
    const Ctx ctx = top();
    if (ctx != Ctx::FrameObj && ctx != Ctx::ItemObj) {
      if (ctx == Ctx::Root) {
        // Reached when the whole document is a bare scalar such as 5 or "x".
        typeErr_ = typeErr_.empty() ? "a frame must be an object" : typeErr_;
      }
      return Target{};
    }
    Target t = pending_;
    pending_ = Target{};
    // pending_ is gone by the time a mismatch is found, so current_ keeps the field's key and type
    // for the message.
    if (t.field != nullptr) current_ = t;
    return t;
  }

  // Returns the address to store to, or null when there is nothing to store: a skipped container,
  // an unknown key, or a mismatch that has just been recorded. Callers return true in each case so
  // that the parse goes on. The cast at the call site is valid because the field's type was
  // compared with `want`.
  void* scalarTarget(Type want, const char* got) {
    const Ctx ctx = top();
    if (ctx == Ctx::TextList || ctx == Ctx::ItemList || ctx == Ctx::Skip) {
      if (ctx != Ctx::Skip) wrongListElement(got);
      return nullptr;
    }
    const Target t = target();
    if (t.field == nullptr) return nullptr;
    if (t.type != want) {
      wrongType(got);
      return nullptr;
    }
    return t.field;
  }

  // Exactly one of `v` and `big` carries the number, chosen by `fits`. Inside params numbers are
  // stored as double, so integers beyond 2^53 may be rounded. A Float field accepts an integer of
  // either form, while an Int field refuses one that needs `big`.
  bool integer(std::int64_t v, bool fits, std::uint64_t big) {
    if (top() == Ctx::Params) return addDom(Value(fits ? static_cast<double>(v) : static_cast<double>(big)));
    const Ctx ctx = top();
    if (ctx == Ctx::TextList || ctx == Ctx::ItemList) {
      wrongListElement("a number");
      return true;
    }
    const Target t = target();
    if (t.field == nullptr) return true;
    if (t.type == Type::Int) {
      if (fits)
        *static_cast<std::int64_t*>(t.field) = v;
      else
        mismatch(std::to_string(big) + " is out of range for an integer");
    } else if (t.type == Type::Float) {
      *static_cast<double*>(t.field) = fits ? static_cast<double>(v) : static_cast<double>(big);
    } else {
      wrongType("a number");
    }
    return true;
  }

  bool finite(double v, const std::string& literal) {
    if (std::isfinite(v)) return true;
    mismatch(literal + " is out of range for a number");
    return true;
  }

  // Needs an open container on dom_. The returned address goes stale if the parent changes, but
  // while a child is open only the innermost container gets new values, so the pointers kept on
  // dom_ hold until they are popped.
  Value* addDom(Value v) {
    Value* parent = dom_.back();
    if (parent->isArray()) return &parent->asArray().emplace_back(std::move(v));
    // A repeated key: the later value wins.
    return &parent->asObject().insert_or_assign(domKey_, std::move(v)).first->second;
  }

  void wrongType(const char* got) {
    // The first type error is kept; later ones, here and in the two functions below, are dropped.
    if (!typeErr_.empty()) return;
    typeErr_ = std::string("\"") + current_.key + "\": " + got + " where " + typeName(current_.type) +
               " was expected";
  }
  void wrongListElement(const char* got) {
    if (!typeErr_.empty()) return;
    typeErr_ = std::string("\"") + listKey_ + "\": " + got + " inside a list of " +
               (top() == Ctx::TextList ? "strings" : "objects");
  }
  void mismatch(std::string why) {
    if (!typeErr_.empty()) return;
    typeErr_ = std::string("\"") + current_.key + "\": " + why;
  }

  Decoded& decoded_;
  std::vector<Ctx> stack_;
  Target pending_;
  Target current_;
  std::vector<std::string>* textList_ = nullptr;
  std::vector<ListItem>* itemList_ = nullptr;
  ListItem* item_ = nullptr;
  const char* listKey_ = "";
  std::vector<Value*> dom_;
  std::string domKey_;
  std::string scratch_;
  std::string syntax_;
  std::string typeErr_;
};

// Returns -1 for a character that is not a hex digit, so callers must test the sign before
// shifting the result in.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fast path for the common shape: one flat object of strings, integers, booleans and nulls
// (every token and tool_output frame). It gives up (false) on anything else, and on anything
// that is an error, leaving those to FrameReader, so both always agree.
class FlatReader {
 public:
  FlatReader(std::string_view s, Decoded& d) : s_(s), d_(d) {}

  // Values are written into the Decoded as they are met, so a false return can leave it half
  // filled. decodeFrame resets it before the full reader starts.
  bool read() {
    skipWs();
    if (!eat('{')) return false;
    skipWs();
    if (eat('}')) return atEnd();
    for (;;) {
      skipWs();
      if (!readString(key_)) return false;
      skipWs();
      if (!eat(':')) return false;
      skipWs();
      const FrameField* field = findField(kFrameFields, key_, scratch_);
      if (!readValue(field)) return false;
      skipWs();
      // After a comma the loop insists on another key, so a trailing comma as in {"v":1,} makes
      // readString fail and the frame goes to the full reader.
      if (eat(',')) continue;
      if (eat('}')) return atEnd();
      return false;
    }
  }

 private:
  bool atEnd() {
    skipWs();
    // Anything but whitespace after the closing brace is refused, which matches the strict mode of
    // the full parse.
    return pos_ == s_.size();
  }
  void skipWs() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool readString(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    for (;;) {
      const std::size_t start = pos_;
      // Plain stretches are found first and appended in one piece; only quotes, escapes and
      // control characters leave this loop.
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' &&
             static_cast<unsigned char>(s_[pos_]) >= 0x20)
        ++pos_;
      out.append(s_.substr(start, pos_ - start));
      if (pos_ >= s_.size()) return false;
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\' || pos_ >= s_.size()) return false;  // a raw control character is an error
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // Checked once for all four digits, so the loop below can read without testing the end
          // again.
          if (pos_ + 4 > s_.size()) return false;
          unsigned cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hexValue(s_[pos_++]);
            if (h < 0) return false;
            cp = cp << 4 | static_cast<unsigned>(h);
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogate pairs: the full reader
          if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
          } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          }
          break;
        }
        default:
          return false;
      }
    }
  }

  bool readValue(const FrameField* field) {
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '"') {
      // A value under an unknown key still has to be well formed, so it is read in full into a
      // throwaway buffer.
      if (field == nullptr) return readString(scratchValue_);
      if (field->type != Type::Text) return false;
      return readString(*static_cast<std::string*>(field->at(d_)));
    }
    if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (s_.compare(pos_, word.size(), word) != 0) return false;
      pos_ += word.size();
      // As in FrameReader, null fits any field type and leaves the field unchanged.
      if (c == 'n' || field == nullptr) return true;
      if (field->type != Type::Bool) return false;
      *static_cast<bool*>(field->at(d_)) = c == 't';
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const bool negative = c == '-';
      if (negative) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
      // JSON forbids leading zeros: 0 alone passes, 01 does not.
      if (s_[pos_] == '0' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') return false;
      std::uint64_t v = 0;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        // Tested before multiplying, so v cannot wrap. The limit is 1844674407370955160, and ten
        // times that plus 9 still fits in 64 bits.
        if (v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
        v = v * 10 + static_cast<unsigned>(s_[pos_++] - '0');
      }
      // Fractions and exponents go to the full reader, so a frame with "ts":1.5 is not read here.
      if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) return false;
      // This makes the negation below free of overflow. The smallest std::int64_t has a magnitude
      // one above the maximum, so it is left to the full reader too.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      const std::int64_t n = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
      if (field == nullptr) return true;
      if (field->type == Type::Int)
        *static_cast<std::int64_t*>(field->at(d_)) = n;
      else if (field->type == Type::Float)
        *static_cast<double*>(field->at(d_)) = static_cast<double>(n);
      else
        return false;
      return true;
    }
    return false;  // objects, arrays: the full reader
  }

  std::string_view s_;
  Decoded& d_;
  std::size_t pos_ = 0;
  std::string key_, scratch_, scratchValue_;
};

// The four hex digits at `at` as a number; -1 when they are not four hex digits.
int hexQuad(std::string_view s, std::size_t at) {
  // Tested before any character is read, so an escape cut off by the end of the text gives -1
  // rather than an access past it.
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int h = hexValue(s[i]);
    if (h < 0) return -1;
    v = v << 4 | h;
  }
  return v;
}

// The reader refuses an escaped surrogate that is not half of a pair ("\udcff"); such an
// escape becomes "\ufffd", as invalid UTF-8 becomes U+FFFD. Escapes are stepped over whole,
// so an escaped backslash is never taken for the start of one. `out` is filled only when
// something changed (the replacement has the escape's length, so positions stay put).
bool mendLoneSurrogates(std::string_view in, std::string& out) {
  bool changed = false;
  std::size_t i = in.find('\\');
  while (i != std::string_view::npos && i + 1 < in.size()) {
    std::size_t next = i + 2;
    if (in[i + 1] == 'u') {
      const int cp = hexQuad(in, i + 2);
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        next = i + 6;
        const bool high = cp <= 0xDBFF;
        const bool paired = high && in.compare(i + 6, 2, "\\u") == 0 && hexQuad(in, i + 8) >= 0xDC00 &&
                            hexQuad(in, i + 8) <= 0xDFFF;
        if (paired) {
          next = i + 12;
        } else {
          if (!changed) out.assign(in);
          changed = true;
          out.replace(i, 6, "\\ufffd");
        }
      }
    }
    i = in.find('\\', next);
  }
  return changed;
}

}  // namespace

// Bytes are repaired first, then parsed, and the meaning is checked last: the kind must be known
// and the version must match. Each failure comes back as an error text.
Result<Frame> decodeFrame(std::string_view line) {
  const std::string_view text = trimAsciiSpace(line);
  if (text.empty()) return fail("empty line");

  // The reader rejects invalid UTF-8, so it is replaced first; valid lines are not copied.
  std::string sanitized;
  // Views either the caller's line or `sanitized`, so it has to be set again whenever `sanitized`
  // changes.
  std::string_view input = text;
  if (firstInvalidUtf8(text) != std::string_view::npos) {
    sanitized = sanitizeUtf8(text);
    input = sanitized;
  }
  // `input` may view `sanitized` at this point, so the repaired text is built in a separate string
  // and moved over only after the scan is done.
  if (std::string mended; mendLoneSurrogates(input, mended)) {
    sanitized = std::move(mended);
    input = sanitized;
  }

  Decoded decoded;
  if (!FlatReader(input, decoded).read()) {
    // Drops what the fast path stored before giving up. Otherwise those values would survive
    // wherever the full reader meets a null for the same key.
    decoded = Decoded{};
    FrameReader reader(decoded);
    const bool ok = json::sax_parse(input.begin(), input.end(), &reader, json::input_format_t::json,
                                    /*strict=*/true);
    // A type error alone leaves `ok` true, so it needs its own test below.
    if (!ok || !reader.syntaxError().empty())
      return fail("not a frame: " +
                  (reader.syntaxError().empty() ? std::string("malformed JSON") : reader.syntaxError()));
    if (!reader.typeError().empty()) return fail("not a frame: " + reader.typeError());
  }

  // Covers a missing "t", a null or empty one, and a document that is just null.
  if (decoded.kind.empty()) return fail("frame has no kind");
  const std::optional<FrameKind> kind = frameKindOf(decoded.kind);
  if (!kind) return fail("unknown frame kind " + quote(decoded.kind));
  Frame& frame = decoded.frame;
  frame.kind = *kind;
  // Version 0 is let through without comparison; any other value must equal kProtocolVersion.
  if (frame.version != 0 && frame.version != kProtocolVersion) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "frame protocol v%lld, this surface speaks v%lld — reinstall so both halves match",
                  static_cast<long long>(frame.version), static_cast<long long>(kProtocolVersion));
    return fail(buf);
  }
  // `frame` is a reference into `decoded`, so without the move the return would copy the whole
  // frame.
  return std::move(frame);
}

}  // namespace core
