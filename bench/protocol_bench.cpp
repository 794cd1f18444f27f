// DecodeFrame of a token frame (budget: 1 µs) and EncodeFrame of a prompt.
#include <benchmark/benchmark.h>

#include <string>

#include "core/protocol.h"

namespace {

void BM_DecodeToken(benchmark::State& state) {
  // Made once before the loop, so the time covers decoding and freeing the frame, not building the
  // string.
  const std::string line = "{\"t\":\"token\",\"v\":1,\"text\":\"Hello, world \"}";
  for (auto _ : state) {
    auto frame = core::decodeFrame(line);
    // Keeps the decode from being optimised away; it does not check success, so the line above
    // must stay a valid frame.
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_DecodeToken);

void BM_DecodeToolCall(benchmark::State& state) {
  // Unlike the flat token frame, params nests an object holding a string and an array.
  const std::string line =
      "{\"t\":\"tool_call\",\"v\":1,\"id\":\"call_1_3\",\"name\":\"read_file\",\"running\":true,"
      "\"params\":{\"path\":\"src/app/auth.py\",\"lines\":[1,200]}}";
  for (auto _ : state) {
    auto frame = core::decodeFrame(line);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_DecodeToolCall);

void BM_EncodePrompt(benchmark::State& state) {
  // The <, > and & put the encoder's handling of those characters into the measured time.
  const core::Value params = {
      {"text",
       "Refactor the session store so expiry is checked in UTC, and add a test for <DST> & leap days."}};
  for (auto _ : state) {
    auto line = core::encodeFrame("prompt", params);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EncodePrompt);

}  // namespace
