// WebSocket frames as a client sends and reads them: every frame it sends
// is final and masked; what it reads may be fragmented, masked or not.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace accel::cdp {

enum Opcode : std::uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// A received message, all its fragments together, may hold this much.
inline constexpr std::size_t kMaxMessage = 1 << 20;

// One final frame with a fresh random mask.
std::string frame(std::uint8_t opcode, std::string_view payload);

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

// 16 random bytes: /dev/urandom's, or the clock's when it cannot be read.
std::string random();

namespace detail {

// `n` bytes of /dev/urandom, else the nanoseconds since the epoch in
// little-endian order (zeros before the epoch), cut to `n` (at most 16).
std::string random_bytes(std::size_t n);

// The moment by which a whole exchange must be over; the default leaves
// every wait to the socket's own timeouts.
using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

struct Frame {
  bool fin = false;
  std::uint8_t opcode = 0;
  std::string payload;  // unmasked
};

// Every byte of the buffer, retrying short and interrupted writes; never
// raises SIGPIPE. False on any error, a write of nothing, or the deadline
// passing before the last byte went.
bool send_all(int fd, std::string_view bytes, Clock::time_point deadline = kNoDeadline);

// One frame from the socket. Fails with "message too big" when its length
// is above kMaxMessage, or a data frame would make a message of
// `message_so_far` bytes longer than that; with "timed out" when the
// deadline passes before the frame is whole; with the system's text when
// the socket fails or ends.
std::expected<Frame, std::string> read_frame(int fd, std::size_t message_so_far,
                                             Clock::time_point deadline = kNoDeadline);

}  // namespace detail

}  // namespace accel::cdp
