#pragma once
// Included by every test that may build a Recovery or dial: the probe endpoints point at
// loopback before any test runs, so nothing reaches past this machine.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kLoopbackOnly = [] {
  setenv("KORVANE_PROBE_ADDRS", "127.0.0.1:9", 1);
  setenv("KORVANE_AGENT_WS_URL", "ws://127.0.0.1:9", 1);
  unsetenv("KORVANE_WEBSOCKET_URL");
  return true;
}();

}  // namespace
