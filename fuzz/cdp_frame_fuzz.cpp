// The WebSocket frame reader on arbitrary bytes from a socket, read frame
// after frame the way a session collects a message. Each frame must be the
// one a plain reading of the bytes gives, refused as too big exactly when
// its length says so, and an end of input must be reported as such. A
// frame this side sends must read back to its opcode and payload.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "accel/runtime/cdp/frame.h"

namespace {

using accel::cdp::kClose;
using accel::cdp::kMaxMessage;
namespace detail = accel::cdp::detail;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "frame reader: %s\n", what);
  std::abort();
}

// What the bytes at `at` hold, read straight from the buffer.
struct Expected {
  enum { kFrame, kTooBig, kEnd } kind = kEnd;
  detail::Frame frame;
  std::size_t next = 0;
};

Expected plain_reading(std::string_view in, std::size_t at, std::size_t message_so_far) {
  Expected e;
  auto need = [&](std::size_t n) { return in.size() - at >= n; };
  if (!need(2)) return e;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(in[at + i]); };
  e.frame.fin = (byte(0) & 0x80) != 0;
  e.frame.opcode = byte(0) & 0x0F;
  bool masked = (byte(1) & 0x80) != 0;
  std::uint64_t len = byte(1) & 0x7F;
  std::size_t head = 2;
  if (len == 126 || len == 127) {
    std::size_t n = len == 126 ? 2 : 8;
    if (!need(2 + n)) return e;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = len << 8 | byte(2 + i);
    head += n;
  }
  bool data = e.frame.opcode < kClose;
  if (len > kMaxMessage || (data && message_so_far + len > kMaxMessage)) {
    e.kind = Expected::kTooBig;
    return e;
  }
  std::size_t mask_at = head;
  if (masked) head += 4;
  if (!need(head + len)) return e;
  for (std::size_t i = 0; i < len; ++i) {
    char c = in[at + head + i];
    if (masked) c = static_cast<char>(c ^ in[at + mask_at + i % 4]);
    e.frame.payload.push_back(c);
  }
  e.kind = Expected::kFrame;
  e.next = at + head + static_cast<std::size_t>(len);
  return e;
}

// The bytes as a socket delivers them: written by another thread, so that
// no input is too large for the socket's buffer, then the end. The bytes
// must outlive the feed.
class Feed {
 public:
  explicit Feed(std::string_view bytes) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) fail("no socket pair");
    writer_ = std::thread([this, bytes] {
      detail::send_all(fds_[1], bytes);
      shutdown(fds_[1], SHUT_WR);
    });
  }
  ~Feed() {
    // Closing the reading end first ends a write still waiting for room.
    close(fds_[0]);
    writer_.join();
    close(fds_[1]);
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

void read_all(std::string_view in) {
  Feed feed(in);
  std::size_t at = 0;
  std::size_t message = 0;
  for (;;) {
    Expected want = plain_reading(in, at, message);
    auto got = detail::read_frame(feed.fd(), message);
    if (want.kind == Expected::kEnd) {
      if (got || got.error() != "end of stream") fail("an end of input is not reported as one");
      return;
    }
    if (want.kind == Expected::kTooBig) {
      if (got || got.error() != "message too big") fail("a frame above the limit is not refused as too big");
      return;
    }
    if (!got) fail("a complete frame within the limit is refused");
    if (got->fin != want.frame.fin || got->opcode != want.frame.opcode) fail("the frame's header is misread");
    if (got->payload != want.frame.payload) fail("the payload is misread or misunmasked");
    if (got->opcode < kClose) message = got->fin ? 0 : message + got->payload.size();
    at = want.next;
  }
}

void round_trip(std::string_view in) {
  if (in.empty()) return;
  std::uint8_t opcode = static_cast<std::uint8_t>(in[0]) & 0x0F;
  std::string_view payload = in.substr(1);
  if (payload.size() > kMaxMessage) return;
  const std::string sent = accel::cdp::frame(opcode, payload);
  Feed feed(sent);
  auto got = detail::read_frame(feed.fd(), 0);
  if (!got) fail("a frame this side sent is refused");
  if (!got->fin || got->opcode != opcode || got->payload != payload) fail("a frame this side sent reads back changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  read_all(in);
  round_trip(in);
  return 0;
}
