#include "accel/runtime/cdp/frame.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/proc.h"

namespace accel::cdp {

namespace detail {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd, out.data() + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (got == n) return out;
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  unsigned __int128 t = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = i < 16 ? static_cast<char>(static_cast<std::uint8_t>(t >> (8 * i))) : '\0';
  }
  return out;
}

namespace {

// Waits until the socket is ready for `events` or the deadline has passed;
// false for the deadline. Without one the socket's own timeouts do the
// waiting, inside recv and send.
bool ready(int fd, short events, Clock::time_point deadline) {
  if (deadline == kNoDeadline) return true;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the read or write itself reports it
  }
}

}  // namespace

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  const int flags = deadline == kNoDeadline ? MSG_NOSIGNAL : MSG_NOSIGNAL | MSG_DONTWAIT;
  while (!bytes.empty()) {
    if (!ready(fd, POLLOUT, deadline)) return false;
    ssize_t w = ::send(fd, bytes.data(), bytes.size(), flags);
    if (w < 0 && (errno == EINTR || (deadline != kNoDeadline && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

namespace {

std::expected<void, std::string> recv_exact(int fd, char* data, std::size_t n, Clock::time_point deadline) {
  const int flags = deadline == kNoDeadline ? 0 : MSG_DONTWAIT;
  while (n > 0) {
    if (!ready(fd, POLLIN, deadline)) return std::unexpected(std::string("timed out"));
    ssize_t r = ::recv(fd, data, n, flags);
    if (r < 0 && (errno == EINTR || (deadline != kNoDeadline && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
    if (r < 0) return std::unexpected(base::proc::ErrnoText(errno));
    if (r == 0) return std::unexpected(std::string("end of stream"));
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

std::uint64_t big_endian(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::expected<Frame, std::string> read_frame(int fd, std::size_t message_so_far, Clock::time_point deadline) {
  unsigned char head[2];
  if (auto r = recv_exact(fd, reinterpret_cast<char*>(head), 2, deadline); !r) return std::unexpected(r.error());
  Frame f;
  f.fin = (head[0] & 0x80) != 0;
  f.opcode = head[0] & 0x0F;
  std::uint64_t len = head[1] & 0x7F;
  if (len >= 126) {
    unsigned char ext[8];
    int n = len == 126 ? 2 : 8;
    if (auto r = recv_exact(fd, reinterpret_cast<char*>(ext), static_cast<std::size_t>(n), deadline); !r) {
      return std::unexpected(r.error());
    }
    len = big_endian(ext, n);
  }
  const bool data = f.opcode < kClose;
  if (len > kMaxMessage || (data && message_so_far + len > kMaxMessage)) {
    return std::unexpected(std::string("message too big"));
  }
  unsigned char mask[4] = {};
  const bool masked = (head[1] & 0x80) != 0;
  if (masked) {
    if (auto r = recv_exact(fd, reinterpret_cast<char*>(mask), 4, deadline); !r) return std::unexpected(r.error());
  }
  f.payload.resize(static_cast<std::size_t>(len));
  if (auto r = recv_exact(fd, f.payload.data(), f.payload.size(), deadline); !r) return std::unexpected(r.error());
  if (masked) {
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ mask[i % 4]);
  }
  return f;
}

}  // namespace detail

std::string frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t len = payload.size();
  if (len <= 125) {
    out.push_back(static_cast<char>(0x80 | len));
  } else if (len <= 0xFFFF) {
    out.push_back(static_cast<char>(0xFE));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xFF));
  } else {
    out.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xFF));
  }
  const std::string mask = detail::random_bytes(4);
  out += mask;
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                      static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string random() { return detail::random_bytes(16); }

}  // namespace accel::cdp
