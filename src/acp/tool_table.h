#pragma once
// The tool calls of a session, bounded: when full, the oldest finished call makes room, else
// the oldest open one (an agent that never closes its calls cannot grow the table). Lookup,
// insertion, closing and eviction are O(1).
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "acp/text.h"
#include "core/value.h"

namespace acp {

struct ToolCall {
  std::string title;
  core::Value params;                  // kind, locations and raw input, as the tool_call frame had them
  std::string kind;                    // the agent's word for what the call does (read, edit, execute, ...)
  std::vector<std::string> locations;  // "path" or "path:line", as shown
  bool waiting = false;                // a permission for it waits for the user
  // What was shown so far per content position: its length and a hash of it, so an update
  // that repeats the whole text is recognised without keeping the text.
  struct Shown {
    std::size_t size = 0;
    std::size_t hash = 0;
  };
  std::vector<Shown> texts;
  LineStream lines;
  bool closed = false;
};

class ToolTable {
 public:
  explicit ToolTable(std::size_t capacity) : capacity_(capacity) {}

  ToolCall* find(const std::string& id) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  // Adds a new call; the call evicted to make room, if any.
  std::optional<std::pair<std::string, ToolCall>> add(const std::string& id, ToolCall call) {
    std::optional<std::pair<std::string, ToolCall>> evicted;
    if (index_.size() >= capacity_ && capacity_ > 0) {
      List& from = closed_.empty() ? open_ : closed_;
      index_.erase(from.front().first);
      evicted = std::move(from.front());
      from.pop_front();
    }
    call.closed = false;
    open_.emplace_back(id, std::move(call));
    index_[id] = std::prev(open_.end());
    return evicted;
  }
  void close(const std::string& id) {
    auto it = index_.find(id);
    if (it == index_.end() || it->second->second.closed) return;
    it->second->second.closed = true;
    closed_.splice(closed_.end(), open_, it->second);
  }
  template <typename F>
  void forEach(F&& f) {
    for (auto& [id, call] : closed_) f(id, call);
    for (auto& [id, call] : open_) f(id, call);
  }
  std::size_t size() const { return index_.size(); }

 private:
  using List = std::list<std::pair<std::string, ToolCall>>;
  std::size_t capacity_;
  List open_, closed_;  // each in the order its calls were added (closed: closed)
  std::unordered_map<std::string, List::iterator> index_;
};

}  // namespace acp
