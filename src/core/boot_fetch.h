#pragma once
// Downloads a release artifact to a path, with the progress bar on standard error.
//
// The destination is only ever written by one rename of a finished temporary file that sits
// beside it ("<name>.part-<random>"): a failed, short, long, mismatched or interrupted
// download leaves the destination as it was, no temporary file behind, and none of the
// folders it created for the destination. The installed file gets the mode a new file
// usually gets (0666 less the umask). SIGINT, SIGTERM and SIGHUP during the download stop it,
// clean up, and then take their usual effect.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/boot.h"
#include "core/error.h"
#include "core/http_get.h"

namespace core {

struct FetchOptions {
  TextSink barOut;                                               // empty: standard error
  std::chrono::milliseconds timeout = std::chrono::minutes(30);  // request and body together
  std::chrono::milliseconds headTimeout = kHeadTimeout;          // until the response's head
  NowFn clock;                                                   // for the bar; empty: the steady clock
  std::string sha256;  // 64 hex digits: the file is installed only when its digest matches
};

// Returns the bytes stored. `expectedSize` below 1 means unknown, and the response's own
// length, when it has one, is expected instead. A known size must be met exactly: a response
// announcing more fails before its body is read, a body that runs past it or ends short of it
// fails too.
Result<int64_t> fetchArtifact(const std::string& url, const std::string& dest, int64_t expectedSize,
                              const FetchOptions& options = {});

}  // namespace core
