// For the tests: a DevTools target list on a local port, as an
// application's debugging endpoint serves it over HTTP, recording the
// paths asked for. Answers every request with the same body until it goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace accel::cdp::testing {

class TargetList {
 public:
  // `port` 0: one the system picks. bound() says whether the port was had.
  explicit TargetList(std::string body, int status = 200, std::uint16_t port = 0)
      : body_(std::move(body)), status_(status) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TargetList() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  TargetList(const TargetList&) = delete;
  TargetList& operator=(const TargetList&) = delete;

  std::uint16_t port() const { return port_; }
  bool bound() const { return bound_; }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> g(mu_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t sp = request.find(' ');
      std::size_t sp2 = sp == std::string::npos ? sp : request.find(' ', sp + 1);
      {
        std::lock_guard<std::mutex> g(mu_);
        paths_.push_back(sp2 == std::string::npos ? request : request.substr(sp + 1, sp2 - sp - 1));
      }
      std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                          " OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body_.size()) + "\r\n\r\n" + body_;
      std::size_t sent = 0;
      while (sent < reply.size()) {
        ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }

  std::string body_;
  int status_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  bool bound_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

}  // namespace accel::cdp::testing
