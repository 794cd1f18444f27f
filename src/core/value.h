#pragma once
// Value: JSON-shaped data without a JSON library: what a frame's "params" holds and what an
// outbound frame carries. Objects keep their keys in byte order, which is the order they are
// printed and encoded in. Numbers read from a frame are doubles; integers written in code stay
// integers, so they go on the wire exactly.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace core {

class Value {
 public:
  using Array = std::vector<Value>;
  // A map of a type still being defined: the standard library keeps its entries in nodes, so
  // this is well-formed with the libraries the tree builds with.
  using Object = std::map<std::string, Value, std::less<>>;
  enum class Type { Null, Bool, Number, String, Array, Object };

  // Values convert implicitly, so parameters read like the JSON they become.
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T n) {
    if constexpr (std::is_signed_v<T>)
      data_ = static_cast<std::int64_t>(n);
    else
      data_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}
  // An object: {{"id", id}, {"approved", true}}.
  Value(std::initializer_list<Object::value_type> entries) : data_(Object(entries)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes a deep value apart level by level: destroying one never recurses, however deep it is.
  ~Value();

  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // The content; each is only to be asked of a value of its type.
  bool asBool() const { return std::get<bool>(data_); }
  double asNumber() const;
  const std::string& asString() const { return std::get<std::string>(data_); }
  const Array& asArray() const { return std::get<Array>(data_); }
  Array& asArray() { return std::get<Array>(data_); }
  const Object& asObject() const { return std::get<Object>(data_); }
  Object& asObject() { return std::get<Object>(data_); }

  // The entries of an array or an object; 0 for anything else.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // An object's value under `key`, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;
  // The value under `key`, made null when absent; a null becomes an empty object first.
  Value& operator[](std::string_view key);

  // Numbers compare by value within their kind (so -0.0 equals 0.0, and 4 does not equal 4.0).
  bool operator==(const Value&) const = default;

  // Calls f with the content: std::monostate, bool, std::int64_t, std::uint64_t, double,
  // std::string, Array or Object.
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), data_);
  }

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

}  // namespace core
