#pragma once
#include <string>

#include "channel.h"

namespace demo {

// Plays a scenario file; see scenario.cpp for the format. Returns an error text, empty on success.
// Exits the process itself on "exit" and at the end of standard input.
std::string playScenario(const std::string& path, Inbox& in, Outbox& out);

}  // namespace demo
