#pragma once
// An HTTP(S) GET whose body is pulled chunk by chunk, on libcurl's multi interface so the
// caller decides what to do after the head arrived and can stop at any time.
//
// Only http and https are spoken, also on redirects (and an https address is never redirected
// to http); certificates are always checked. The
// whole exchange, body included, is bounded by one overall time-out. Destroying the object
// closes the connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/boot.h"
#include "core/error.h"

namespace core {

// How long a server may take to send the head of its response.
inline constexpr std::chrono::milliseconds kHeadTimeout = std::chrono::seconds(30);

class HttpGet {
 public:
  // Sends the request and waits for the head of the final response (redirects followed),
  // for `headTimeout` at most: a server that takes the request and then says nothing fails
  // then, without waiting out the overall `timeout`. `cancel`, when given and set, stops any
  // wait with an "interrupted" error (EINTR).
  static Result<std::unique_ptr<HttpGet>> open(const std::string& url, std::chrono::milliseconds timeout,
                                               const std::atomic<bool>* cancel = nullptr,
                                               std::chrono::milliseconds headTimeout = kHeadTimeout);
  ~HttpGet();
  HttpGet(const HttpGet&) = delete;
  HttpGet& operator=(const HttpGet&) = delete;

  long status() const { return status_; }
  // The announced length of the body, -1 when the server did not say.
  int64_t contentLength() const { return contentLength_; }

  // Up to buf.size() bytes of the body. Waits a short while at most when nothing has arrived,
  // and then returns zero bytes without `end`, so the caller can animate or give up. A body
  // the server cut short before its announced length or its last chunk fails ("the download
  // ended early: ..."); one sent without a length ends when the server closes.
  Result<ReadResult> read(std::span<char> buf);

 private:
  HttpGet() = default;
  Status pump(std::chrono::milliseconds wait);
  Error failure() const;

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);

  void* easy_ = nullptr;   // CURL*
  void* multi_ = nullptr;  // CURLM*
  std::string url_;
  const std::atomic<bool>* cancel_ = nullptr;
  std::string buffer_;
  std::size_t offset_ = 0;
  bool paused_ = false;
  bool headDone_ = false;
  bool sawLocation_ = false;
  bool done_ = false;
  int result_ = 0;  // CURLcode once done_
  long status_ = 0;
  int64_t contentLength_ = -1;
  int64_t received_ = 0;  // body bytes taken from libcurl
  char errbuf_[256] = {};
};

// The schemes a redirect from `url` may lead to: only https from an https address.
const char* redirectProtocols(std::string_view url);

// The address as it may be shown: a password in it is replaced by "xxxxx".
std::string redactUrl(const std::string& url);

}  // namespace core
