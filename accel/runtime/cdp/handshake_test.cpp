#include "accel/runtime/cdp/handshake.h"

#include <gtest/gtest.h>

namespace accel::cdp {
namespace {

TEST(Handshake, AcceptKeyOfTheProtocolsExample) {
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, RequestBytes) {
  EXPECT_EQ(upgrade_request("/devtools/page/ABC", "127.0.0.1:9222", "dGhlIHNhbXBsZSBub25jZQ=="),
            "GET /devtools/page/ABC HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(Handshake, ReplyNeedsStatus101AndTheRightAcceptKey) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  struct Case {
    const char* name;
    std::string reply;
    bool accepted;
  } cases[] = {
      {"switching", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " + good +
                        "\r\n\r\n", true},
      {"header name in any case, value padded", "HTTP/1.1 101 OK\r\nsec-websocket-accept:   " + good + " \r\n\r\n",
       true},
      {"bare line feeds", "HTTP/1.1 101\nSec-WebSocket-Accept: " + good + "\n\r\n\r\n", true},
      {"forbidden", "HTTP/1.1 403 Forbidden\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", false},
      {"no spaces in the status line", "HTTP/1.1-101\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", false},
      {"101 is not the second field", "HTTP/1.1  101 x\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", false},
      {"1010", "HTTP/1.1 1010 x\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", false},
      {"accept key of another request", "HTTP/1.1 101 x\r\nSec-WebSocket-Accept: " + accept_key("x") + "\r\n\r\n",
       false},
      {"no accept key", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_accepted(c.reply, key), c.accepted) << c.name;
}

}  // namespace
}  // namespace accel::cdp
