#pragma once
// Downloads a release artifact to a path, with the progress bar on standard error.
//
// The destination is only ever written by one rename of a finished temporary file that sits
// beside it ("<name>.part-<random>"): a failed, short or interrupted download leaves the
// destination as it was and no temporary file behind. SIGINT, SIGTERM and SIGHUP during the
// download stop it, clean up, and then take their usual effect.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/boot.h"
#include "core/error.h"

namespace core {

struct FetchOptions {
  TextSink barOut;  // empty: standard error
  std::chrono::milliseconds timeout = std::chrono::minutes(30);  // request and body together
  Clock clock;      // for the bar; empty: the steady clock
};

// Returns the bytes stored. `expectedSize` below 1 means unknown; the response's own length
// wins when it has one.
Result<int64_t> fetchArtifact(const std::string& url, const std::string& dest, int64_t expectedSize,
                              const FetchOptions& options = {});

}  // namespace core
