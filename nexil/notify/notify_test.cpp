/*
 * Checks the bus client at three depths. The functions in detail work on plain byte strings, with
 * hex making output readable and fields_message building the parser's input. ByteBus runs Conn
 * against ByteServer, whose thread follows a script, so a refusal, a silence or a closing bus
 * comes at a chosen moment. RealBus runs Conn on a private bus with a fake notification server,
 * where signals come from real senders. In both, the server side has to be started before Dial.
 */
#include "nexil/notify/notify.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/testkit/python.h"
#include "tests/testkit/session_bus.h"
#include "tests/testkit/testkit.h"

namespace nexil::notify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two lowercase digits for each byte. The loop variable is unsigned because a negative char would
// shift to a negative index into k.
std::string hex(std::string_view b) {
  static constexpr char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

TEST(BusAddress, Table) {
  testkit::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", "/run/user/test");
  struct Case {
    std::string address, want;
  } cases[] = {
      {"unix:path=/tmp/b,guid=0123", "/tmp/b"},
      {"unix:abstract=/tmp/dbus-x,guid=1", std::string(1, '\0') + "/tmp/dbus-x"},
      {"tcp:host=localhost,port=1;unix:path=/run/b", "/run/b"},
      {"unix:path=/a%20b%2cc", "/a b,c"},
      {"unix:guid=1,path=/first,path=/second", "/first"},
      {"tcp:host=localhost,port=1", "error: no unix socket in bus address \"tcp:host=localhost,port=1\""},
      {"unix:runtime=yes", "error: no unix socket in bus address \"unix:runtime=yes\""},
      {"", "/run/user/test/bus"},
  };
  for (const auto& c : cases) {
    auto r = detail::busSocket(c.address);
    // An error is folded into the text as "error: ...", so one column of the table holds both
    // outcomes.
    EXPECT_EQ(r ? *r : "error: " + r.error(), c.want) << c.address;
  }
}

// The bytes this client writes, checked by hand against the wire format.
TEST(BusWire, MessagesByteForByte) {
  // Hello: no body, so no signature field.
  std::string hello = detail::encode(1, 1, 0, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "Hello", "", "");
  // Byte order 'l', type 1, flags 0, version 1, body length 0, serial 1, all little-endian. The
  // field length 0x6d is 109 and leaves out the final padding: 16 + 109 = 125 is filled up to 128,
  // which the size check below relies on.
  EXPECT_EQ(hex(hello.substr(0, 16)), "6c0100010000000001000000" + hex(std::string("\x6d\x00\x00\x00", 4)));
  EXPECT_EQ(hello.find(std::string("\x08\x01g", 3)), std::string::npos);
  EXPECT_EQ(hello.size() % 8, 0u);
  // Field code 1, type "o", length 0x15 = 21, the path and its NUL make 30 bytes. The count is
  // spelled out because the string would otherwise end at its first NUL.
  EXPECT_NE(hello.find(std::string("\x01\x01o\x00\x15\x00\x00\x00/org/freedesktop/DBus\x00", 30)), std::string::npos);

  // Empty actions and hints: the array lengths are 0, the hint map still
  // pads to 8 after its length.
  std::string empty = detail::notify_body("a", 0, "", "s", "", {}, {}, -1);
  // The hint array's length ends at byte 44, and its entries align to 8, so four zero bytes follow
  // even with no entry, and the timeout starts at 48.
  EXPECT_EQ(hex(empty), "0100000061000000"   // "a"
                        "00000000"           // replaces 0
                        "0000000000"         // icon "" (+ NUL), then pad
                        "000000"             //
                        "0100000073000000"   // summary "s"
                        "0000000000000000"   // body "", pad
                        "00000000"           // actions: length 0
                        "00000000"           // hints: length 0,
                        "00000000"           // then padded to 8
                        "ffffffff");         // timeout -1
  // Hints in byte order of their keys whatever order they were given in.
  std::map<std::string, Hint> hints = {{"value", std::int32_t{40}}, {"urgency", std::uint8_t{1}},
                                       {"transient", true}};
  std::string body = detail::notify_body("nexil", 7, "i", "s", "b", {"cancel", "Stop"}, hints, 0);
  auto t = body.find("transient"), u = body.find("urgency"), v = body.find("value");
  EXPECT_LT(t, u);
  EXPECT_LT(u, v);
  // The key's 9 letters and NUL take 10 bytes, then comes the variant's signature. The letter is
  // written \x62 because "\x01b" would be read as the single byte 0x1b.
  EXPECT_EQ(body.substr(t + 10, 2), std::string("\x01\x62", 2));   // "b"
  EXPECT_EQ(body.substr(u + 8, 4), std::string("\x01y\x00\x01", 4));  // "y", then the byte
}

// Wraps raw header fields and a body into one message. The fields are copied unchecked, which lets
// a test pass malformed ones. `order` governs only the three numbers written here, so the caller
// must encode fields and body in the same order.
std::string fields_message(char order, std::uint8_t type, std::string_view fields, std::string_view body) {
  std::string m;
  m.push_back(order);
  m.push_back(static_cast<char>(type));
  m += std::string("\x00\x01", 2);
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(order == 'B' ? (v >> (8 * (3 - i))) & 0xff : (v >> (8 * i)) & 0xff));
  };
  put(static_cast<std::uint32_t>(body.size()));
  // The serial is the same in every message built here; replies are told apart by their reply
  // serial field.
  put(5);
  put(static_cast<std::uint32_t>(fields.size()));
  m += fields;
  while (m.size() % 8) m.push_back('\0');
  return m + std::string(body);
}

TEST(BusWire, IncomingMessages) {
  // A big-endian method return: reply serial 2, signature u, id 0x01020304.
  std::string f = std::string("\x05\x01u\x00\x00\x00\x00\x02", 8) + std::string("\x08\x01g\x00\x01u\x00", 7);
  // The reply serial field fills 8 bytes, so the signature field after it is already aligned.
  // Together they are 15 bytes, and one byte of padding puts the body at 32.
  auto m = detail::parse_message(fields_message('B', 2, f, std::string("\x01\x02\x03\x04", 4)));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->first.replyTo, 2u);
  EXPECT_EQ(m->first.sig, "u");
  EXPECT_EQ(m->first.order, 'B');
  EXPECT_EQ(m->first.serial, 5u);

  // A path field declared as a bare array is refused by its type. The literal is split because
  // "\x01a" would be read as one byte.
  auto bad = detail::parse_message(fields_message('l', 4, std::string("\x01\x01" "a\x00", 4) + std::string(4, '\0'), ""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "header field of type \"a\"");
  // The string claims 0xff = 255 bytes where none follow.
  auto cut = detail::parse_message(fields_message('l', 4, std::string("\x02\x01s\x00\xff\x00\x00\x00", 8), ""));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "malformed message");
  std::string huge = fields_message('l', 4, "", "");
  // Bytes 12 to 15 hold the field length, lowest byte first. Only 16 bytes are present, so the
  // refusal has to come from the declared length, one more than 64 MiB.
  huge[12] = '\x01';
  huge[15] = '\x04';  // 0x04000001 bytes of fields
  auto big = detail::parse_message(huge);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "message too large");
}

// A socket server speaking bytes of our choosing.
struct ByteServer {
  testkit::Sandbox box;
  // Initialised from box, so it must stay declared after it.
  fs::path path = box.root / "bus";
  int listener = -1;
  std::thread th;
  ByteServer() {
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, path.c_str());
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
  }
  ~ByteServer() {
    // The thread uses the listener, so it is joined before the close. The join also means that a
    // served test must connect, or accept never returns.
    if (th.joinable()) th.join();
    ::close(listener);
  }
  // Accepts one client and runs `talk` on it.
  template <typename F>
  void serve(F talk) {
    // `talk` is copied because serve returns while the thread runs. What a test's lambda captures
    // by reference may be read only after th is joined.
    th = std::thread([this, talk] {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      talk(fd);
      ::close(fd);
    });
  }
  static std::string line(int fd) {
    std::string s;
    char c;
    // One byte at a time, so nothing beyond the newline is swallowed: binary messages follow BEGIN
    // directly. At the end of the stream it returns what it has, which also makes it a way to wait
    // for the client to leave.
    while (::recv(fd, &c, 1, 0) == 1) {
      s.push_back(c);
      if (c == '\n') break;
    }
    return s;
  }
  // Reads one message the client sent; its serial.
  static std::uint32_t message(int fd) {
    char head[16];
    if (::recv(fd, head, 16, MSG_WAITALL) != 16) return 0;
    std::uint32_t body, fields, serial;
    std::memcpy(&body, head + 4, 4);
    std::memcpy(&serial, head + 8, 4);
    std::memcpy(&fields, head + 12, 4);
    // Fields are padded to 8 before the body, and 16 bytes are already read. With Hello's 109
    // bytes of fields this gives 128 - 16 + 0 = 112.
    std::size_t rest = (16 + fields + 7) / 8 * 8 - 16 + body;
    std::string buf(rest, '\0');
    if (rest) ::recv(fd, buf.data(), rest, MSG_WAITALL);
    return serial;
  }
  // Answers the call with serial `to`. An empty `sig` leaves the signature field out; `body` must
  // already be in `order`.
  static void reply(int fd, std::uint32_t to, std::string_view sig, std::string_view body, char order = 'l') {
    std::string f = std::string("\x05\x01u\x00", 4);
    for (int i = 0; i < 4; ++i)
      f.push_back(static_cast<char>(order == 'B' ? (to >> (8 * (3 - i))) & 0xff : (to >> (8 * i)) & 0xff));
    if (!sig.empty()) {
      f += std::string("\x08\x01g\x00", 4);
      f.push_back(static_cast<char>(sig.size()));
      f += std::string(sig) + std::string(1, '\0');
    }
    std::string m = fields_message(order, 2, f, body);
    (void)::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
  }
  static void greet(int fd) {
    line(fd);  // NUL AUTH EXTERNAL ...
    (void)::send(fd, "OK 0123\r\n", 9, MSG_NOSIGNAL);
    line(fd);  // BEGIN
    // The argument reads the client's Hello first, and its serial then addresses the reply. The
    // next line does the same for the request for signals.
    reply(fd, message(fd), "s", std::string("\x04\x00\x00\x00:1.9\x00", 9));
    reply(fd, message(fd), "", "");
  }
};

struct ByteBus : ::testing::Test {
  ByteServer server;
  testkit::ScopedEnv env;
  void SetUp() override { env.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + server.path.string()).c_str()); }
  // The time-out is shared by the whole process, so a shortened one would leak into later tests.
  void TearDown() override { detail::set_call_timeout(5000ms); }
};

TEST_F(ByteBus, RefusalIsQuoted) {
  std::string sent;
  server.serve([&](int fd) {
    sent = ByteServer::line(fd);
    (void)::send(fd, "REJECTED EXTERNAL \r\n", 20, MSG_NOSIGNAL);
  });
  auto c = Dial();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "session bus refused us: \"REJECTED EXTERNAL\"");
  server.th.join();
  std::string uid = std::to_string(::getuid());
  // The user id travels as the hex of its decimal digits, so 1000 becomes "31303030", after a
  // leading NUL byte.
  EXPECT_EQ(sent, std::string(1, '\0') + "AUTH EXTERNAL " + hex(uid) + "\r\n");
}

TEST_F(ByteBus, SerialsBigEndianRepliesAndAClosingBus) {
  std::vector<std::uint32_t> serials;
  server.serve([&](int fd) {
    ByteServer::line(fd);
    (void)::send(fd, "OK 0123\r\n", 9, MSG_NOSIGNAL);
    ByteServer::line(fd);
    serials.push_back(ByteServer::message(fd));
    ByteServer::reply(fd, serials.back(), "s", std::string("\x04\x00\x00\x00:1.9\x00", 9));
    serials.push_back(ByteServer::message(fd));
    ByteServer::reply(fd, serials.back(), "", "");
    serials.push_back(ByteServer::message(fd));
    // Highest byte first gives 0x102; read in the client's own order it would be 0x02010000.
    ByteServer::reply(fd, serials.back(), "u", std::string("\x00\x00\x01\x02", 4), 'B');
    serials.push_back(ByteServer::message(fd));  // answered by closing
  });
  auto c = Dial();
  ASSERT_TRUE(c) << c.error();
  auto id = (*c)->Notify("nexil", "", "s", "b", 0, {}, {}, -1);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 0x102u);
  auto closed = (*c)->Notify("nexil", "", "s", "b", 0, {}, {}, -1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "session bus connection closed");
  EXPECT_EQ((*c)->Dismiss(1).error(), "session bus connection closed");
  // None here could also mean a time-out; closed() on the next line tells the two apart.
  EXPECT_FALSE((*c)->Events.next(1s));
  EXPECT_TRUE((*c)->Events.closed());
  server.th.join();
  EXPECT_EQ(serials, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(ByteBus, AReplyThatNeverComes) {
  detail::set_call_timeout(300ms);
  server.serve([&](int fd) {
    ByteServer::greet(fd);
    ByteServer::message(fd);
    // Returning earlier would close the socket, and the call would fail with "session bus
    // connection closed" instead of timing out.
    ByteServer::line(fd);  // until the client goes
  });
  auto c = Dial();
  ASSERT_TRUE(c) << c.error();
  auto start = std::chrono::steady_clock::now();
  auto id = (*c)->Notify("nexil", "", "s", "b", 0, {}, {}, -1);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Notify: no answer on the session bus");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  (*c)->Close();
}

// A private bus with the fake notification server of tests/fixtures.
struct RealBus : ::testing::Test {
  testkit::Sandbox box;
  std::unique_ptr<testkit::SessionBus> bus;
  // Must run before calls(), which dereferences `bus`.
  void start(const std::string& mode) { bus = std::make_unique<testkit::SessionBus>(box, mode); }
  std::vector<std::string> calls() const { return bus->calls(); }
  void forge(std::uint32_t id) {
    testkit::Child f({testkit::kPython, testkit::fixture("notify/forge.py").string(), std::to_string(id)}, {});
    // Waiting for "sent" ensures the signal has left the other process before the test goes on.
    EXPECT_EQ(f.line(), "sent");
  }
};

TEST_F(RealBus, NotifyReplaceAndDismiss) {
  start("normal");
  auto c = Dial();
  ASSERT_TRUE(c) << c.error();
  std::map<std::string, Hint> hints = {{"value", std::int32_t{40}}, {"urgency", std::uint8_t{1}},
                                       {"transient", true}, {"x-name", std::string("s")},
                                       {"x-u", std::uint32_t{7}}, {"x-native", std::int64_t{0x100000005}}};
  auto id = (*c)->Notify("nexil", "utilities-terminal", "make", "40% · compiling", 0, {"cancel", "Stop"}, hints, 0);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1u);
  // Passing the first id as `replaces` keeps the notification, hence id 1 again.
  auto again = (*c)->Notify("nexil", "dialog-error", "make", "failed", *id, {}, {}, -1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 1u);
  ASSERT_TRUE((*c)->Dismiss(1));
  auto e = (*c)->Events.next(5s);
  ASSERT_TRUE(e);
  // Reason 3 is a close asked for by a call, here Dismiss.
  EXPECT_EQ(*e, (Event{1, "", true, 3}));
  auto lines = calls();
  ASSERT_EQ(lines.size(), 3u);
  // The int64 hint 0x100000005 keeps only its low 32 bits and arrives as 5. Hints are listed in
  // key order.
  EXPECT_EQ(lines[0],
            R"({"app": "nexil", "replaces": 0, "icon": "utilities-terminal", "summary": "make", )"
            R"("body": "40% \u00b7 compiling", "actions": ["cancel", "Stop"], "hints": {"transient": ["b", 1], )"
            R"("urgency": ["y", 1], "value": ["i", 40], "x-name": ["s", "s"], "x-native": ["i", 5], "x-u": ["u", 7]}, )"
            R"("timeout": 0})");
  EXPECT_EQ(lines[2], R"({"close": 1})");
}

TEST_F(RealBus, OnlyTheServersSignalsCount) {
  start("act");
  auto c = Dial();
  ASSERT_TRUE(c) << c.error();
  // Before any notification nobody's signals count, and afterwards only
  // the server's: a second client's forgery is dropped.
  forge(1);
  // The reply's sender enters Conn's `servers`, and from then on its signals are let through.
  // Events leave the queue in order, so an accepted earlier forgery would come out first below.
  auto id = (*c)->Notify("nexil", "", "s", "b", 0, {"cancel", "Stop"}, {}, 0);
  ASSERT_TRUE(id);
  auto e = (*c)->Events.next(5s);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (Event{*id, "cancel", false, 0}));
  forge(*id);
  forge(*id);
  // Silence is the pass condition, so this waits out the full 500 ms.
  EXPECT_FALSE((*c)->Events.next(500ms));
}

TEST_F(RealBus, AnotherAppsCloseStillArrives) {
  start("close-other");
  auto c = Dial();
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE((*c)->Notify("nexil", "", "s", "b", 0, {}, {}, 0));
  auto e = (*c)->Events.next(5s);
  ASSERT_TRUE(e);
  // Signals are filtered by sender and not by id, so callers must compare ID with their own.
  EXPECT_EQ(*e, (Event{999, "", true, 2}));
}

TEST_F(RealBus, ServerErrorsAreTheirNameAndText) {
  start("error");
  auto c = Dial();
  ASSERT_TRUE(c) << c.error();
  auto id = (*c)->Notify("nexil", "", "s", "b", 0, {}, {}, 0);
  ASSERT_FALSE(id);
  // The error's name and its text are joined by a colon.
  EXPECT_EQ(id.error(), "org.example.Full: no room on screen");
}

}  // namespace
}  // namespace nexil::notify
