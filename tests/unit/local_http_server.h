#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 and a port the system picks. Each path
// answers with a scripted response; one thread per connection, all joined on destruction.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

struct Response {
  int status = 200;
  std::string body = {};
  bool sendLength = true;                  // Content-Length: body.size() (or `announce`)
  std::optional<long long> announce = {};  // a Content-Length that differs from the body
  std::string location = {};               // Location header, for redirects
  bool stallBeforeBody = false;            // send the head, then nothing until the client leaves
  bool endless = false;                    // after the body, keep sending until the client leaves
  std::size_t chunk = 0;                   // when set, send the body in pieces of this size
  bool silent = false;                     // read the request, then send nothing until the client leaves
  bool chunked = false;                    // Transfer-Encoding: chunked, the body as one chunk
  bool cutBeforeLastChunk = false;         // chunked, and closed before the closing chunk
};

class LocalHttpServer {
 public:
  LocalHttpServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~LocalHttpServer() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_);
    std::lock_guard lock(mu_);
    for (auto& t : workers_) t.join();
  }

  void on(const std::string& path, Response r) {
    std::lock_guard lock(routesMu_);
    routes_[path] = std::move(r);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void acceptLoop() {
    for (;;) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) < 0 || stopping_) return;
      if (!(p.revents & POLLIN)) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool sendAll(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Waits until the client hangs up or the server stops.
  void waitForHangUp(int fd) {
    char buf[256];
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }

  void serve(int fd) {
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      request.append(buf, static_cast<std::size_t>(n));
    }
    auto sp1 = request.find(' ');
    auto sp2 = request.find(' ', sp1 + 1);
    std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    Response r;
    {
      std::lock_guard lock(routesMu_);
      auto it = routes_.find(path);
      if (it != routes_.end()) {
        r = it->second;
      } else {
        r.status = 404;
        r.body = "not found";
      }
    }
    if (r.silent) {
      waitForHangUp(fd);
      ::close(fd);
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (r.sendLength) {
      head += "Content-Length: " +
              std::to_string(r.announce ? *r.announce : static_cast<long long>(r.body.size())) + "\r\n";
    }
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    if (r.chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", r.body.size());
      head += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size);
      r.body += r.cutBeforeLastChunk ? "\r\n" : "\r\n0\r\n\r\n";
    }
    if (!r.chunked) head += "\r\n";
    bool ok = sendAll(fd, head);
    if (ok && r.stallBeforeBody) {
      waitForHangUp(fd);
      ok = false;
    }
    if (ok) {
      std::size_t step = r.chunk ? r.chunk : (r.body.empty() ? 1 : r.body.size());
      for (std::size_t off = 0; ok && off < r.body.size(); off += step) {
        ok = sendAll(fd, r.body.substr(off, step));
        if (r.chunk) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // separate reads
      }
    }
    while (ok && r.endless && !stopping_) ok = sendAll(fd, std::string(16 * 1024, 'x'));
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;  // guards workers_
  std::vector<std::thread> workers_;
  std::mutex routesMu_;
  std::map<std::string, Response> routes_;
};

}  // namespace testing_http
