#include "accel/runtime/cdp/session.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>

#include "accel/runtime/cdp/internal/test_peer.h"

namespace accel::cdp {
namespace {

using testing::ClientFrame;
using testing::Length;
using testing::Peer;
using testing::raw_frame;
using testing::read_client_frame;
using testing::request_key;
using testing::send_raw;
using testing::switching_reply;
using Clock = std::chrono::steady_clock;

py::Json params() {
  return *py::parse_document(R"({"returnByValue": true, "expression": "1+2"})");
}

TEST(Open, RequestNamesPathAndHost) {
  struct Case {
    const char* path;  // after the port
    const char* request_line;
  } cases[] = {{"", "GET / HTTP/1.1"}, {"/devtools/page/ABC", "GET /devtools/page/ABC HTTP/1.1"}, {"/", "GET / HTTP/1.1"}};
  for (const auto& c : cases) {
    Peer peer([](int fd, const std::string& request) { send_raw(fd, switching_reply(request_key(request))); });
    {
      auto session = Session::open(peer.url(c.path));
      EXPECT_TRUE(session) << c.path;
    }
    peer.finish();
    const std::string key = request_key(peer.request());
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(peer.request(), std::string(c.request_line) + "\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                  "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  }
}

TEST(Open, RefusesAReplyThatDoesNotSwitch) {
  using Reply = std::string (*)(const std::string& key);
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"forbidden", [](const std::string& key) { return "HTTP/1.1 403 Forbidden\r\nSec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n"; }},
      {"no spaces", [](const std::string&) { return std::string("HTTP/1.1-101\r\n\r\n"); }},
      {"wrong accept key", [](const std::string&) { return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + accept_key("other") + "\r\n\r\n"; }},
      {"no accept key", [](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\n\r\n"); }},
      {"head never ends", [](const std::string&) { return "HTTP/1.1 101 x\r\n" + std::string(20000, 'h'); }},
      {"hangs up first", [](const std::string&) { return std::string("HTTP/1.1 101 x\r\n"); }},
  };
  for (const auto& c : cases) {
    Peer peer([&c](int fd, const std::string& request) { send_raw(fd, c.reply(request_key(request))); });
    EXPECT_FALSE(Session::open(peer.url())) << c.name;
  }
}

TEST(Open, AReplyDribbledByteByByteIsLeftAfterThreeSeconds) {
  Peer peer([](int fd, const std::string& request) {
    for (char c : switching_reply(request_key(request))) {
      if (!detail::send_all(fd, std::string_view(&c, 1))) return;
      ::usleep(500 * 1000);
    }
  });
  auto start = Clock::now();
  EXPECT_FALSE(Session::open(peer.url()));
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(3800));
}

TEST(Open, RefusesOtherSchemesAndHosts) {
  // A peer that would accept anyone on every address of this machine: only
  // the loopback test keeps the client from reaching it by another one.
  Peer peer([](int fd, const std::string& request) { send_raw(fd, switching_reply(request_key(request))); }, true,
            1500);
  std::vector<std::string> urls = {"http://127.0.0.1:" + std::to_string(peer.port()) + "/", "ws://127.0.0.1",
                                   "ws://127.0.0.1:notaport/", "ws://192.0.2.1:9222/devtools/page/ABC"};
  ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) == 0) {
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      urls.push_back("ws://" + std::string(text) + ":" + std::to_string(peer.port()) + "/devtools/page/ABC");
    }
    freeifaddrs(ifs);
  }
  for (const auto& url : urls) {
    auto start = Clock::now();
    EXPECT_FALSE(Session::open(url)) << url;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << url;
  }
  peer.finish();
  EXPECT_FALSE(peer.connected());
  // Nobody listening: the connection is refused.
  EXPECT_FALSE(Session::open("ws://127.0.0.1:" + std::to_string(peer.port()) + "/"));
}

TEST(Call, SkipsEverythingButItsReply) {
  ClientFrame command, pong, close;
  Peer peer([&](int fd, const std::string& request) {
    send_raw(fd, switching_reply(request_key(request)));
    command = read_client_frame(fd);
    send_raw(fd, raw_frame(kText, R"({"method":"Runtime.consoleAPICalled","params":{}})"));
    send_raw(fd, raw_frame(kPing, "p1"));
    pong = read_client_frame(fd);
    send_raw(fd, raw_frame(kPong, "unasked"));
    send_raw(fd, raw_frame(kText, "not json"));
    send_raw(fd, raw_frame(kText, "[1]"));
    send_raw(fd, raw_frame(kText, R"({"id":2,"result":{}})"));
    send_raw(fd, raw_frame(kText, R"({"id":1.0,"result":{}})"));
    send_raw(fd, raw_frame(kText, R"({"id":1,"res)", false));
    send_raw(fd, raw_frame(kContinuation, R"(ult":{"result":{"type":"number","value":3}}})"));
    close = read_client_frame(fd);
  });
  {
    auto session = Session::open(peer.url());
    ASSERT_TRUE(session);
    auto reply = session->call(params());
    ASSERT_TRUE(reply);
    std::string text;
    py::dumps_into(*reply, text);
    EXPECT_EQ(text, R"({"id": 1, "result": {"result": {"type": "number", "value": 3}}})");
  }
  peer.finish();
  ASSERT_TRUE(command.ok);
  EXPECT_TRUE(command.masked);
  EXPECT_TRUE(command.frame.fin);
  EXPECT_EQ(command.frame.opcode, kText);
  EXPECT_EQ(command.frame.payload,
            R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+2","returnByValue":true}})");
  ASSERT_TRUE(pong.ok);
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.frame.opcode, kPong);
  EXPECT_EQ(pong.frame.payload, "p1");
  // Dropping the session says goodbye with a normal close.
  ASSERT_TRUE(close.ok);
  EXPECT_TRUE(close.masked);
  EXPECT_EQ(close.frame.opcode, kClose);
  EXPECT_EQ(close.frame.payload, std::string("\x03\xE8", 2));
}

TEST(Call, ReadsEveryLengthForm) {
  struct Case {
    const char* name;
    std::size_t padding;
    Length form;
    bool masked;
  } cases[] = {
      {"7-bit", 10, Length::Shortest, false},
      {"16-bit", 300, Length::Shortest, false},
      {"64-bit", 70000, Length::Shortest, false},
      {"16-bit form, short payload", 10, Length::Bits16, false},
      {"64-bit form, short payload", 10, Length::Bits64, false},
      {"masked", 300, Length::Shortest, true},
  };
  for (const auto& c : cases) {
    const std::string pad(c.padding, 'p');
    const std::string reply = R"({"id":1,"result":{"pad":")" + pad + "\"}}";
    Peer peer([&](int fd, const std::string& request) {
      send_raw(fd, switching_reply(request_key(request)));
      read_client_frame(fd);
      send_raw(fd, raw_frame(kText, reply, true, c.form, c.masked ? std::string_view("\x01\x02\x03\x04") : ""));
      read_client_frame(fd);
    });
    auto session = Session::open(peer.url());
    ASSERT_TRUE(session) << c.name;
    auto got = session->call(params());
    ASSERT_TRUE(got) << c.name;
    const py::Json* result = got->get("result");
    ASSERT_TRUE(result && result->get("pad")) << c.name;
    EXPECT_EQ(result->get("pad")->str(), pad) << c.name;
  }
}

TEST(Call, FailsOnCloseLimitsAndSilence) {
  using Script = void (*)(int fd);
  struct Case {
    const char* name;
    Script script;
    std::chrono::milliseconds at_least;
  } cases[] = {
      {"close frame", [](int fd) { send_raw(fd, raw_frame(kClose, std::string_view("\x03\xE8", 2))); }, {}},
      {"hang up", [](int fd) { ::shutdown(fd, SHUT_WR); }, {}},
      {"one frame too big",
       [](int fd) { send_raw(fd, raw_frame(kText, "", true, Length::Bits64, {}, kMaxMessage + 1)); }, {}},
      {"fragments too big together",
       [](int fd) {
         const std::string half(kMaxMessage / 2 + 1, ' ');
         send_raw(fd, raw_frame(kText, half, false));
         send_raw(fd, raw_frame(kContinuation, half));
       },
       {}},
      {"silent", [](int fd) { ::usleep(4500 * 1000); (void)fd; }, std::chrono::milliseconds(2800)},
  };
  for (const auto& c : cases) {
    Peer peer([&c](int fd, const std::string& request) {
      send_raw(fd, switching_reply(request_key(request)));
      read_client_frame(fd);
      c.script(fd);
    });
    auto session = Session::open(peer.url());
    ASSERT_TRUE(session) << c.name;
    auto start = Clock::now();
    EXPECT_FALSE(session->call(params())) << c.name;
    auto took = Clock::now() - start;
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, std::chrono::seconds(6)) << c.name;
  }
}

TEST(Call, ABusyPageIsLeftThreeSecondsAfterTheSend) {
  using testing::Chatter;
  struct Case {
    const char* name;
    Chatter kind;
  } cases[] = {{"other ids", Chatter::OtherIds}, {"pings", Chatter::Pings}, {"never-final fragment", Chatter::Fragment}};
  for (const auto& c : cases) {
    std::chrono::milliseconds talked{};
    Peer peer([&](int fd, const std::string& request) {
      send_raw(fd, switching_reply(request_key(request)));
      read_client_frame(fd);
      talked = testing::chatter(fd, c.kind);
    });
    {
      auto session = Session::open(peer.url());
      ASSERT_TRUE(session) << c.name;
      auto start = Clock::now();
      EXPECT_FALSE(session->call(params())) << c.name;
      auto took = Clock::now() - start;
      EXPECT_GE(took, std::chrono::milliseconds(2900)) << c.name;
      EXPECT_LT(took, std::chrono::milliseconds(3800)) << c.name;
    }
    peer.finish();
    // It was still talking when the client went, and heard it go.
    EXPECT_LT(talked, std::chrono::seconds(6)) << c.name;
  }
}

TEST(Send, ReportsAFailedWrite) {
  Peer peer([](int fd, const std::string& request) { send_raw(fd, switching_reply(request_key(request))); });
  auto session = Session::open(peer.url());
  ASSERT_TRUE(session);
  peer.finish();
  // The peer is gone: the first writes may still be buffered, but not for long.
  bool failed = false;
  const std::string big(100000, 'x');
  for (int i = 0; i < 50 && !failed; ++i) failed = !session->send(7, "Page.reload", py::Json(big));
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace accel::cdp
