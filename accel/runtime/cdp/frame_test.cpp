#include "accel/runtime/cdp/frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "accel/runtime/cdp/internal/test_peer.h"

namespace accel::cdp {
namespace {

using testing::Length;
using testing::raw_frame;

std::string unmask(std::string_view masked_payload, std::string_view mask) {
  std::string out(masked_payload);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ mask[i % 4]);
  return out;
}

TEST(Frame, ThreeLengthFormsMaskedAndFinal) {
  struct Case {
    std::size_t size;
    std::string head;  // the bytes before the mask
  } cases[] = {
      {0, std::string("\x81\x80", 2)},
      {125, "\x81\xFD"},
      {126, std::string("\x81\xFE\x00\x7E", 4)},
      {65535, "\x81\xFE\xFF\xFF"},
      {65536, std::string("\x81\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    std::string payload(c.size, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::string f = frame(kText, payload);
    ASSERT_EQ(f.size(), c.head.size() + 4 + c.size) << c.size;
    EXPECT_EQ(f.substr(0, c.head.size()), c.head) << c.size;
    std::string mask = f.substr(c.head.size(), 4);
    EXPECT_EQ(unmask(f.substr(c.head.size() + 4), mask), payload) << c.size;
  }
  EXPECT_EQ(static_cast<unsigned char>(frame(kPong, "x")[0]), 0x8A);
  EXPECT_EQ(static_cast<unsigned char>(frame(kClose, "")[0]), 0x88);
}

TEST(Frame, MasksAreFresh) {
  // A payload of zeros shows the mask itself; four equal masks in a row
  // would mean it is not random.
  std::string payload(4, '\0');
  std::string a = frame(kText, payload), b = frame(kText, payload), c = frame(kText, payload);
  EXPECT_FALSE(a.substr(2, 4) == b.substr(2, 4) && b.substr(2, 4) == c.substr(2, 4));
  EXPECT_EQ(random().size(), 16u);
  EXPECT_NE(random(), random());
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"}, {std::string("\x00", 1), "AA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.want) << c.in;
}

TEST(ReadFrame, LengthFormsMasksAndLimits) {
  const std::string mask("\x11\x22\x33\x44", 4);
  const std::string big(70000, 'z');
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t message_so_far;
    bool ok;
    bool fin;
    std::uint8_t opcode;
    std::string payload;  // or the error
  } cases[] = {
      {"7-bit", raw_frame(kText, "hello"), 0, true, true, kText, "hello"},
      {"16-bit", raw_frame(kText, std::string(300, 'y')), 0, true, true, kText, std::string(300, 'y')},
      {"16-bit form for a short payload", raw_frame(kText, "abc", true, Length::Bits16), 0, true, true, kText, "abc"},
      {"64-bit", raw_frame(kBinary, big), 0, true, true, kBinary, big},
      {"masked by the server", raw_frame(kText, "secret", true, Length::Shortest, mask), 0, true, true, kText,
       "secret"},
      {"fragment", raw_frame(kText, "part", false), 0, true, false, kText, "part"},
      {"64-bit length past the limit", raw_frame(kText, "", true, Length::Bits64, {}, kMaxMessage + 1), 0, false,
       false, 0, "message too big"},
      {"exactly the limit is allowed to start", raw_frame(kContinuation, "ab"), kMaxMessage - 2, true, true,
       kContinuation, "ab"},
      {"the message would grow past the limit", raw_frame(kContinuation, "abc"), kMaxMessage - 2, false, false, 0,
       "message too big"},
      {"a ping does not grow the message", raw_frame(kPing, "abc"), kMaxMessage - 2, true, true, kPing, "abc"},
      {"cut short", raw_frame(kText, "hello").substr(0, 4), 0, false, false, 0, "end of stream"},
  };
  for (const auto& c : cases) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::thread writer([&] {
      testing::send_raw(sv[1], c.bytes);
      ::shutdown(sv[1], SHUT_WR);
    });
    auto f = detail::read_frame(sv[0], c.message_so_far);
    writer.join();
    ::close(sv[0]);
    ::close(sv[1]);
    ASSERT_EQ(f.has_value(), c.ok) << c.name << (f ? "" : ": " + f.error());
    if (!c.ok) {
      EXPECT_EQ(f.error(), c.payload) << c.name;
      continue;
    }
    EXPECT_EQ(f->fin, c.fin) << c.name;
    EXPECT_EQ(f->opcode, c.opcode) << c.name;
    EXPECT_EQ(f->payload, c.payload) << c.name;
  }
}

}  // namespace
}  // namespace accel::cdp
