#pragma once
// TCP dialling with a time-out and cancellation. Used only to learn whether an endpoint
// accepts connections: a successful dial closes the connection at once.
//
// Error codes: a failed system call keeps its errno (ECONNREFUSED, ENETUNREACH, ...); the
// time-out is ETIMEDOUT; cancellation is ECANCELED; a name-resolution failure carries the
// getaddrinfo code, which is negative (EAI_NONAME, EAI_AGAIN, ...) so it never collides with errno.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// True when the error's root cause is a failed name resolution.
inline bool isResolveError(const Error& e) { return e.code < 0; }

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// The standard host:port split: "[v6]:port" or "host:port" with exactly one colon.
// Fails on a missing colon, a missing port, stray brackets or a bare IPv6 address.
Result<HostPort> splitHostPort(std::string_view hostport);

// A decimal port from 1 to 65535.
bool validPort(std::string_view port);

// Opens a TCP connection to "host:port" and closes it at once. The time-out covers name
// resolution and every address tried; a stop request ends the dial with ECANCELED.
Status dialTcp(std::string_view hostport, std::chrono::milliseconds timeout, std::stop_token stop = {});

// The dialling seam: the recovery checks dial through this so tests never touch the network.
class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual Status dial(std::string_view hostport, std::chrono::milliseconds timeout, std::stop_token stop) = 0;
};

// Dials with dialTcp.
std::shared_ptr<Dialer> systemDialer();

}  // namespace core
