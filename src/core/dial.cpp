/*
 * Checks whether a TCP endpoint accepts a connection: it splits the address, resolves the host and
 * tries the resulting addresses in order until one connects. A single deadline, fixed before the
 * lookup, bounds both the lookup and the attempts. A stop request reaches the lookup through its
 * condition variable and the attempts through an eventfd that their poll watches.
 */
#include "core/dial.h"
#include "core/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

using Fd = UniqueFd;

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const {
    if (ai != nullptr) freeaddrinfo(ai);
  }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Makes the code negative whatever sign getaddrinfo uses on the platform, because isResolveError
// tests for code < 0: 8 becomes -8, and -2 stays -2.
Error resolveError(std::string_view host, int rc) {
  std::string text = "lookup ";
  text += host;
  text += ": ";
  text += gai_strerror(rc);
  return Error{std::move(text), rc < 0 ? rc : -rc};
}

// getaddrinfo cannot be interrupted, so a name lookup runs on its own detached thread and is
// abandoned (the thread frees its result) when the dial times out or is cancelled first.
struct Lookup {
  // Whichever of done and abandoned is set first under this lock decides who frees res: the
  // waiting caller or the lookup thread.
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  addrinfo* res = nullptr;
};

Result<AddrList> resolve(const std::string& host, const std::string& port, Clock::time_point deadline,
                         std::stop_token stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;

  unsigned char probe[sizeof(in6_addr)];
  // A literal address needs no name lookup, so it is converted right here without a thread.
  if (inet_pton(AF_INET, host.c_str(), probe) == 1 || inet_pton(AF_INET6, host.c_str(), probe) == 1) {
    hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
      return fail(resolveError(host, rc));
    return AddrList(res);
  }

  auto st = std::make_shared<Lookup>();
  // Everything is captured by value, the state through a shared_ptr, because the thread may still
  // be running after resolve has returned.
  std::thread([st, host, port, hints] {
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::lock_guard lock(st->mu);
    if (st->abandoned) {
      if (res != nullptr) freeaddrinfo(res);
      return;
    }
    st->done = true;
    st->rc = rc;
    st->res = res;
    st->cv.notify_all();
  }).detach();

  std::unique_lock lock(st->mu);
  st->cv.wait_until(lock, stop, deadline, [&] { return st->done; });
  // A result that is already in wins over a stop request or deadline that came at the same moment.
  // Otherwise abandoned is set while the lock is still held, so the thread sees it and frees a
  // late result.
  if (!st->done) {
    st->abandoned = true;
    if (stop.stop_requested()) return fail(Error{"operation was canceled", ECANCELED});
    return fail(Error{"i/o timeout", ETIMEDOUT});
  }
  if (st->rc != 0) return fail(resolveError(host, st->rc));
  return AddrList(st->res);
}

// One connection attempt to one address; `cancel` becomes readable on a stop request.
Status connectOne(const addrinfo* ai, Clock::time_point deadline, int cancel) {
  Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
  if (fd.get() < 0) return fail(systemError("socket"));
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return fail(systemError("connect"));
  for (;;) {
    // Rounding up turns a remainder of 0.4 ms into 1 ms; rounding down would give 0 and report the
    // time-out early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(Error{"i/o timeout", ETIMEDOUT});
    pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {cancel, POLLIN, 0}};
    int n = ::poll(fds, 2, left > 60000 ? 60000 : static_cast<int>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("poll"));
    }
    if (fds[1].revents != 0) return fail(Error{"operation was canceled", ECANCELED});
    if (fds[0].revents != 0) {
      // The socket also becomes ready when the connect failed, so SO_ERROR has to tell the
      // outcome. It arrives in err and not in errno, hence the explicit argument below.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return fail(systemError("getsockopt"));
      if (err != 0) return fail(systemError("connect", err));
      return {};
    }
  }
}

Status dialImpl(std::string_view hostport, std::chrono::milliseconds timeout, std::stop_token stop) {
  auto hp = splitHostPort(hostport);
  if (!hp) return fail(hp.error());
  if (hp->host.empty()) return fail("missing host");
  if (!validPort(hp->port)) return fail("invalid port \"" + hp->port + "\"");
  if (stop.stop_requested()) return fail(Error{"operation was canceled", ECANCELED});

  const auto deadline = Clock::now() + timeout;
  auto addrs = resolve(hp->host, hp->port, deadline, stop);
  if (!addrs) return fail(addrs.error());

  Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (cancel.get() < 0) return fail(systemError("eventfd"));
  // Declared after the eventfd so that it is destroyed first: its destructor waits for a callback
  // running on another thread, which therefore cannot write to a closed descriptor. Nothing reads
  // the eventfd, so once signalled it stays readable for later attempts.
  std::stop_callback onStop(stop, [fd = cancel.get()] {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });

  Error last{"no addresses", 0};
  for (const addrinfo* ai = addrs->get(); ai != nullptr; ai = ai->ai_next) {
    auto st = connectOne(ai, deadline, cancel.get());
    if (st) return {};
    last = st.error();
    // A refusal moves on to the next address; these two codes end the whole dial.
    if (last.code == ETIMEDOUT || last.code == ECANCELED) break;
  }
  return fail(last);
}

class SystemDialer final : public Dialer {
 public:
  Status dial(std::string_view hostport, std::chrono::milliseconds timeout, std::stop_token stop) override {
    return dialTcp(hostport, timeout, stop);
  }
};

}  // namespace

// from_chars takes no sign or leading space and stops at the first non-digit, so comparing end
// rejects "80x"; the range check rejects "0" and "70000".
bool validPort(std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return !port.empty() && ec == std::errc{} && end == port.data() + port.size() && value >= 1 &&
         value <= 65535;
}

// For "[::1]:443" the bracket closes at index 4, so the host is the 3 characters from index 1 and
// the port starts at index 6. Empty parts pass here, as in ":80"; dialImpl rejects them
// afterwards.
Result<HostPort> splitHostPort(std::string_view s) {
  const std::string quoted = "\"" + std::string(s) + "\"";
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos) return fail("address " + quoted + ": missing ']'");
    if (close + 1 >= s.size() || s[close + 1] != ':') return fail("address " + quoted + ": missing port");
    HostPort hp{std::string(s.substr(1, close - 1)), std::string(s.substr(close + 2))};
    if (hp.host.find_first_of("[]") != std::string::npos ||
        hp.port.find_first_of("[]") != std::string::npos) {
      return fail("address " + quoted + ": unexpected bracket");
    }
    return hp;
  }
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return fail("address " + quoted + ": missing port");
  // The first and last colon differ in a bare IPv6 address such as "::1", where host and port
  // could not be told apart.
  if (s.find(':') != colon) return fail("address " + quoted + ": too many colons");
  if (s.find_first_of("[]") != std::string_view::npos)
    return fail("address " + quoted + ": unexpected bracket");
  return HostPort{std::string(s.substr(0, colon)), std::string(s.substr(colon + 1))};
}

Status dialTcp(std::string_view hostport, std::chrono::milliseconds timeout, std::stop_token stop) {
  auto st = dialImpl(hostport, timeout, stop);
  if (!st) return fail(wrap("dial tcp " + std::string(hostport), st.error()));
  return {};
}

std::shared_ptr<Dialer> systemDialer() {
  static const std::shared_ptr<Dialer> kD = std::make_shared<SystemDialer>();
  return kD;
}

}  // namespace core
