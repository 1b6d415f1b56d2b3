#include "accel/runtime/cdp/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "accel/runtime/cdp/command.h"
#include "accel/runtime/cdp/frame.h"
#include "accel/runtime/cdp/handshake.h"

namespace accel::cdp {

namespace {

constexpr int kConnectMs = 2000;
constexpr timeval kIoTimeout{3, 0};
// An exchange in all, from its send: the upgrade's reply, and a call's
// reply however much a page says meanwhile about other things (events,
// replies to others, pings, a message that never ends), must come within
// the read limit.
constexpr auto kCallLimit = std::chrono::seconds(3);
constexpr std::size_t kMaxReplyHead = 16384;

bool loopback(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// host:port, the host perhaps a bracketed IPv6 address.
bool split_authority(std::string_view authority, std::string& host, std::string& port) {
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = authority.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  host = std::string(h);
  port = std::string(authority.substr(colon + 1));
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoul(port) <= 65535;
}

// The first address of the authority, connected within the limit, with
// the read and write timeouts set; -1 on any failure.
int connect_to(std::string_view authority) {
  std::string host, port;
  if (!split_authority(authority, host, port)) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -1;
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  const addrinfo* first = found;
  // The debugging port runs whatever script it is sent: only one on this
  // machine is ever spoken to.
  if (!loopback(first->ai_addr)) return -1;
  int fd = ::socket(first->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  auto fail = [fd] {
    ::close(fd);
    return -1;
  };
  if (::connect(fd, first->ai_addr, first->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail();
    pollfd p{fd, POLLOUT, 0};
    int r;
    while ((r = ::poll(&p, 1, kConnectMs)) < 0 && errno == EINTR) {
    }
    if (r <= 0) return fail();
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return fail();
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout) != 0) {
    return fail();
  }
  return fd;
}

// The reply through its blank line, read a byte at a time so nothing of
// the first frame is taken with it, and whole by the deadline: a peer
// that dribbles it gets no longer than one that stays silent.
bool read_reply_head(int fd, std::string& head, detail::Clock::time_point deadline) {
  while (!head.ends_with("\r\n\r\n")) {
    if (head.size() >= kMaxReplyHead) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - detail::Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    ssize_t r = ::recv(fd, &c, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    head.push_back(c);
  }
  return true;
}

}  // namespace

std::optional<Session> Session::open(std::string_view url) {
  if (!url.starts_with("ws://")) return std::nullopt;
  std::string_view rest = url.substr(5);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : "/" + std::string(rest.substr(slash + 1));

  int fd = connect_to(authority);
  if (fd < 0) return std::nullopt;
  // Until the server has switched protocols there is no WebSocket to
  // close: a failure only closes the socket.
  const std::string key = base64(random());
  const auto deadline = detail::Clock::now() + kCallLimit;
  std::string head;
  if (!detail::send_all(fd, upgrade_request(path, authority, key), deadline) || !read_reply_head(fd, head, deadline) ||
      !reply_accepted(head, key)) {
    ::close(fd);
    return std::nullopt;
  }
  return Session(fd);
}

Session::Session(Session&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Session::~Session() { close(); }

void Session::close() {
  if (fd_ < 0) return;
  (void)detail::send_all(fd_, frame(kClose, std::string_view("\x03\xE8", 2)));
  ::close(fd_);
  fd_ = -1;
}

bool Session::send(std::uint64_t id, std::string_view method, const py::Json& params) {
  return fd_ >= 0 && detail::send_all(fd_, frame(kText, command(id, method, params)));
}

std::optional<py::Json> Session::call(const py::Json& params) {
  const auto deadline = detail::Clock::now() + kCallLimit;
  if (fd_ < 0 || !detail::send_all(fd_, frame(kText, command(1, "Runtime.evaluate", params)), deadline))
    return std::nullopt;
  std::string message;
  for (;;) {
    auto f = detail::read_frame(fd_, message.size(), deadline);
    if (!f) return std::nullopt;
    switch (f->opcode) {
      case kPing:
        if (!detail::send_all(fd_, frame(kPong, f->payload), deadline)) return std::nullopt;
        continue;
      case kPong: continue;
      case kClose: return std::nullopt;
      default: break;
    }
    message += f->payload;
    if (!f->fin) continue;
    if (auto doc = py::parse_document(message); doc && doc->is_object()) {
      const py::Json* id = doc->get("id");
      if (id && id->is_int() && id->integer() == 1) return doc;
    }
    message.clear();
  }
}

}  // namespace accel::cdp
