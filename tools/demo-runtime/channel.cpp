/*
 * Moves frames between the surface and the agent over standard input and output. A reader thread
 * runs readLoop, which turns each input line into an Inbound and queues it under mu_; next takes
 * them off in arrival order on the caller's side. Output goes through frame or raw, and both
 * finish in counted, which may end the process. Outbox holds no lock of its own.
 */
#include "channel.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "core/protocol.h"

namespace demo {

std::string Inbound::text(const char* key) const {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing key, the number 1 and the string "true" all read as false; only a JSON true counts.
bool Inbound::flag(const char* key) const {
  if (!body.is_object()) return false;
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

Inbox::Inbox(const std::string& recordPath) {
  if (!recordPath.empty()) {
    record_ = std::fopen(recordPath.c_str(), "a");
    if (record_ == nullptr) std::cerr << "korvane-demo-runtime: cannot record to " << recordPath << "\n";
  }
}

Inbox::~Inbox() {
  // The reader may sit in a blocking read of standard input; it ends with the process.
  if (reader_.joinable()) reader_.detach();
}

void Inbox::start() {
  reader_ = std::thread([this] { readLoop(); });
}

void Inbox::readLoop() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (record_ != nullptr) {
      std::fwrite(line.data(), 1, line.size(), record_);
      std::fputc('\n', record_);
      std::fflush(record_);
    }
    Inbound in;
    // With exceptions off, malformed text gives a discarded value that is not an object. Such a
    // line is still queued, with an empty kind, so the consumer sees one entry per line.
    auto parsed = nlohmann::json::parse(core::sanitizeUtf8(line), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      in.body = std::move(parsed);
      in.kind = in.text("t");
    }
    // Taken only after recording and parsing, so next is not blocked while they run.
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(in));
    cv_.notify_one();
  }
  std::lock_guard lock(mu_);
  Inbound end;
  end.eof = true;
  queue_.push_back(std::move(end));
  cv_.notify_one();
}

std::optional<Inbound> Inbox::next(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !queue_.empty(); };
  if (timeout) {
    if (!cv_.wait_for(lock, *timeout, ready)) return std::nullopt;
  } else {
    cv_.wait(lock, ready);
  }
  // The move leaves eof as it was, so the end marker still reads as the end when it stays at the
  // front.
  Inbound in = std::move(queue_.front());
  // End of input stays queued so every later wait sees it too.
  if (!in.eof) queue_.pop_front();
  return in;
}

namespace {

// The library's value as the protocol's: integers stay integers, so the bytes are the same.
core::Value toValue(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return j.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return j.get<std::int64_t>();
    // Kept apart from the signed case because values above 9223372036854775807 do not fit
    // std::int64_t.
    case nlohmann::json::value_t::number_unsigned:
      return j.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return j.get<double>();
    case nlohmann::json::value_t::string:
      return j.get_ref<const std::string&>();
    case nlohmann::json::value_t::array: {
      core::Value::Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(toValue(e));
      return a;
    }
    case nlohmann::json::value_t::object: {
      core::Value::Object o;
      for (const auto& [k, e] : j.items()) o.emplace(k, toValue(e));
      return o;
    }
    default:
      return nullptr;
  }
}

}  // namespace

// A frame that cannot be encoded is reported on standard error, and is neither written nor
// counted.
void Outbox::frame(const std::string& kind, const nlohmann::json& params, bool flushNow) {
  auto line = core::encodeFrame(kind, toValue(params));
  if (!line) {
    std::cerr << "korvane-demo-runtime: " << line.error().text << "\n";
    return;
  }
  std::fwrite(line->data(), 1, line->size(), stdout);
  if (flushNow) flush();
  counted();
}

void Outbox::raw(const std::string& line, bool flushNow) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (flushNow) flush();
  counted();
}

void Outbox::flush() { std::fflush(stdout); }

void Outbox::counted() {
  ++written_;
  if (exitAfter_ >= 0 && written_ >= exitAfter_) {
    // std::_Exit does not flush stdio, so without this the last frames could be lost. With a limit
    // of 3, the third frame still goes out before the exit.
    flush();
    std::_Exit(1);
  }
}

}  // namespace demo
