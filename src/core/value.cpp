/*
 * Implements the parts of a variant-based JSON tree that depend on which alternative is held.
 * Queries on the wrong kind differ: size and find answer with 0 or nullptr, while asNumber and
 * operator[] throw std::bad_variant_access. Destruction uses a work list in place of recursion.
 */
#include "core/value.h"

namespace core {

namespace {

// Folds the three numeric alternatives into one Number type.
struct TypeOf {
  Value::Type operator()(std::monostate) const { return Value::Type::Null; }
  Value::Type operator()(bool) const { return Value::Type::Bool; }
  Value::Type operator()(std::int64_t) const { return Value::Type::Number; }
  Value::Type operator()(std::uint64_t) const { return Value::Type::Number; }
  Value::Type operator()(double) const { return Value::Type::Number; }
  Value::Type operator()(const std::string&) const { return Value::Type::String; }
  Value::Type operator()(const Value::Array&) const { return Value::Type::Array; }
  Value::Type operator()(const Value::Object&) const { return Value::Type::Object; }
};

}  // namespace

Value::Type Value::type() const { return visit(TypeOf{}); }

// Nested containers are moved to the heap list before their parent is cleared, so each clear
// destroys only scalars and emptied shells. For [[[1]]], the middle list is queued first, then the
// innermost, and stack use stays flat.
Value::~Value() {
  std::vector<Value> pending;
  // Moves the lists and objects held by v to `pending` and empties v.
  auto detach = [&pending](Value& v) {
    if (auto* a = std::get_if<Array>(&v.data_)) {
      for (Value& e : *a)
        if (e.isArray() || e.isObject()) pending.push_back(std::move(e));
      a->clear();
    } else if (auto* o = std::get_if<Object>(&v.data_)) {
      for (auto& [key, e] : *o)
        if (e.isArray() || e.isObject()) pending.push_back(std::move(e));
      o->clear();
    }
  };
  detach(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    detach(v);
  }
}

double Value::asNumber() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  // Integers beyond 2^53 may be rounded here; the stored value stays exact.
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  return std::get<double>(data_);
}

std::size_t Value::size() const {
  if (const auto* a = std::get_if<Array>(&data_)) return a->size();
  if (const auto* o = std::get_if<Object>(&data_)) return o->size();
  return 0;
}

const Value* Value::find(std::string_view key) const {
  const auto* o = std::get_if<Object>(&data_);
  if (o == nullptr) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (isNull()) data_ = Object();
  Object& o = std::get<Object>(data_);
  // The lookup by view comes first, so a key string is built only for a new entry. Map nodes do
  // not move, so the returned reference survives later insertions.
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

}  // namespace core
