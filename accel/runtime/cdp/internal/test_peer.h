// For the tests: a scripted WebSocket server on a local port, and frames
// built the way a server sends them (any length form, masked or not).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "accel/runtime/cdp/frame.h"
#include "accel/runtime/cdp/handshake.h"

namespace accel::cdp::testing {

enum class Length { Shortest, Bits16, Bits64 };

// A frame as a server writes it. `mask` empty: unmasked.
inline std::string raw_frame(std::uint8_t opcode, std::string_view payload, bool fin = true,
                             Length form = Length::Shortest, std::string_view mask = {},
                             std::optional<std::uint64_t> claimed = std::nullopt) {
  std::uint64_t len = claimed.value_or(payload.size());
  if (form == Length::Shortest) form = len <= 125 ? Length::Shortest : len <= 0xFFFF ? Length::Bits16 : Length::Bits64;
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask_bit = mask.empty() ? 0 : static_cast<char>(0x80);
  if (form == Length::Shortest) {
    out.push_back(static_cast<char>(mask_bit | static_cast<char>(len)));
  } else if (form == Length::Bits16) {
    out.push_back(static_cast<char>(mask_bit | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xFF));
  }
  out += mask;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(mask.empty() ? payload[i] : static_cast<char>(payload[i] ^ mask[i % 4]));
  }
  return out;
}

inline void send_raw(int fd, std::string_view bytes) { (void)detail::send_all(fd, bytes); }

// A frame the client sent, with whether it came masked.
struct ClientFrame {
  bool ok = false;
  bool masked = false;
  detail::Frame frame;
};

inline ClientFrame read_client_frame(int fd) {
  ClientFrame out;
  char head[2];
  if (::recv(fd, head, 2, MSG_PEEK | MSG_WAITALL) != 2) return out;
  out.masked = (static_cast<unsigned char>(head[1]) & 0x80) != 0;
  auto f = detail::read_frame(fd, 0);
  if (!f) return out;
  out.ok = true;
  out.frame = std::move(*f);
  return out;
}

// How a page can keep a client busy without ever answering its call.
enum class Chatter {
  OtherIds,  // events and replies to other commands, ten a second
  Pings,     // pings, ten a second (the client's pongs are read and dropped)
  Fragment,  // one message begun and never ended: a byte a second
};

// Talks in that way until the client closes or hangs up, or `at_most` has
// passed; gives how long it went on.
inline std::chrono::milliseconds chatter(int fd, Chatter kind,
                                         std::chrono::milliseconds at_most = std::chrono::seconds(20)) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto every = kind == Chatter::Fragment ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(100);
  for (std::uint64_t n = 0; Clock::now() - start < at_most; ++n) {
    std::string bytes;
    switch (kind) {
      case Chatter::OtherIds:
        bytes = raw_frame(kText, n % 2 ? R"({"method":"Page.frameNavigated","params":{}})"
                                       : R"({"id":)" + std::to_string(n + 2) + R"(,"result":{}})");
        break;
      case Chatter::Pings: bytes = raw_frame(kPing, "p" + std::to_string(n)); break;
      case Chatter::Fragment: bytes = raw_frame(n == 0 ? kText : kContinuation, n == 0 ? "{" : " ", false); break;
    }
    if (!detail::send_all(fd, bytes)) break;
    // Until the next one, whatever the client sends: pongs are dropped, a
    // close or a hang-up ends the talk.
    const auto next = start + every * (n + 1);
    bool gone = false;
    while (!gone && Clock::now() < next) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      auto f = detail::read_frame(fd, 0);
      gone = !f || f->opcode == kClose;
    }
    if (gone) break;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The Sec-WebSocket-Key of a recorded upgrade request.
inline std::string request_key(std::string_view request) {
  constexpr std::string_view kName = "Sec-WebSocket-Key: ";
  std::size_t at = request.find(kName);
  if (at == std::string_view::npos) return "";
  std::size_t end = request.find("\r\n", at);
  return std::string(request.substr(at + kName.size(), end - at - kName.size()));
}

inline std::string switching_reply(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         accept_key(key) + "\r\n\r\n";
}

// Accepts one connection on a port of its own, reads the upgrade request
// and hands the socket and the request to the script, all on a thread of
// its own; waits for it on destruction. The script writes the reply.
class Peer {
 public:
  using Script = std::function<void(int fd, const std::string& request)>;

  explicit Peer(Script script, bool any_address = false, int accept_wait_ms = 10000) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, accept_wait_ms, script = std::move(script)] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, accept_wait_ms) <= 0) return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connected_ = true;
      timeval tv{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (!request_.ends_with("\r\n\r\n")) {
        char c;
        if (::recv(fd, &c, 1, 0) != 1) break;
        request_.push_back(c);
      }
      script(fd, request_);
      ::close(fd);
    });
  }
  ~Peer() { finish(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Waits for the script (or for nobody to come) and closes the port.
  void finish() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/devtools/page/ABC") const {
    return "ws://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // After finish().
  const std::string& request() const { return request_; }
  bool connected() const { return connected_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
  bool connected_ = false;
};

}  // namespace accel::cdp::testing
