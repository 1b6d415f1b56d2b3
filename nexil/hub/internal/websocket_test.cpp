#include "nexil/hub/internal/websocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/testkit/http_server.h"
#include "tests/testkit/relay_server.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub::detail {
namespace {

using Clock = WebSocket::Clock;
using namespace std::chrono_literals;

// 1,048,576 bytes, the message limit given to every connection here.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// The messages a relay answers a request with, up to its EOSE; none when
// reading fails first.
std::optional<std::vector<nlohmann::json>> askRelay(WebSocket& ws) {
  // The kinds filter is sent as fixed text, and the subscription is named "count" on every
  // request, including a repeated one.
  if (!ws.send(R"(["REQ","count",{"kinds":[30078]}])")) return std::nullopt;
  std::vector<nlohmann::json> got;
  for (;;) {
    auto text = ws.read();
    if (!text) return std::nullopt;
    // Parsing without exceptions turns bad JSON into a discarded value, which is kept in the list
    // but is no array and so cannot end the loop.
    got.push_back(nlohmann::json::parse(*text, nullptr, false));
    if (got.back().is_array() && !got.back().empty() && got.back()[0] == "EOSE") return got;
  }
}

TEST(WebSocket, TalksToARelayAndRefusesMessagesOverItsLimit) {
  testkit::Sandbox box;
  const auto events = testkit::makeEvents(nlohmann::json::parse(R"([{"author":1,"content":"{}"}])"));
  testkit::write_file(box.root / "store", events.at(0) + "\n");
  // One byte under, exactly at and one byte over the limit: the first two must pass, so the limit
  // itself is still allowed.
  for (const std::size_t pad : {kMiB - 1, kMiB, kMiB + 1}) {
    SCOPED_TRACE(pad);
    testkit::RelayServer relay({.store = box.root / "store", .pad = static_cast<int>(pad)});
    ASSERT_GT(relay.port(), 0);
    auto ws = WebSocket::connect(relay.url(), Clock::now() + 10s, kMiB);
    ASSERT_TRUE(ws) << ws.error().Msg;
    auto got = askRelay(*ws);
    // Over the limit the read fails, the helper returns nothing, and the connection is not used
    // for a second request.
    if (pad > kMiB) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    // Three replies, with the stored event as the third element of the second one and EOSE last.
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[1][2], nlohmann::json::parse(events[0]));
    // The same connection goes on to a second request.
    auto again = askRelay(*ws);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 3u);
  }
}

TEST(WebSocket, GivesUpAtTheDeadline) {
  // A relay that never finishes the handshake holds the connect, one that
  // never answers holds the read, each no longer than the deadline.
  for (const std::string mode : {"hang", "silent"}) {
    SCOPED_TRACE(mode);
    testkit::RelayServer relay({.mode = mode});
    ASSERT_GT(relay.port(), 0);
    const auto start = Clock::now();
    auto ws = WebSocket::connect(relay.url(), start + 1500ms, kMiB);
    // In "hang" mode no connection comes back; in "silent" mode connecting and sending succeed and
    // the read is what runs out of time, which shows that the deadline outlives connect.
    if (mode == "hang") {
      ASSERT_FALSE(ws);
      EXPECT_EQ(ws.error().Code, 5);
    } else {
      ASSERT_TRUE(ws) << ws.error().Msg;
      ASSERT_TRUE(ws->send("[\"REQ\"]"));
      EXPECT_FALSE(ws->read());
      ws->close();
    }
    const auto took = Clock::now() - start;
    // The lower bound, 100 ms short of the deadline, rules out an early failure for some other
    // reason. The upper one leaves room for the step's extra wait and for a slow machine.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 3s);
  }
}

TEST(WebSocket, AddressesItCannotUse) {
  testkit::Sandbox box;
  // The last address is well formed and fails only when connecting; the others fail before any
  // lookup. Each must give code 5 and a message that starts with the address as passed in.
  for (const std::string url :
       {"http://127.0.0.1:1", "ws://", "ws://127.0.0.1:port", "ws://[::1", "not a url", "ws://127.0.0.1:1"}) {
    SCOPED_TRACE(url);
    auto ws = WebSocket::connect(url, Clock::now() + 5s, kMiB);
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().Code, 5);
    EXPECT_TRUE(ws.error().Msg.starts_with(url + ": ")) << ws.error().Msg;
  }
}

TEST(WebSocket, SecureRelaysMustProveWhoTheyAre) {
  testkit::Sandbox box;
  const testkit::Certificate address = testkit::makeCertificate(box.root);
  const testkit::Certificate named = testkit::makeCertificate(box.root, "localhost");
  const testkit::Certificate elsewhere = testkit::makeCertificate(box.root, "relay.elsewhere.test");
  // All three certificates are in one trusted file, so a refusal in the mismatched cases comes
  // from the name or address and not from the chain.
  testkit::write_file(box.root / "trusted.pem", testkit::read_file(address.cert) + testkit::read_file(named.cert) +
                                                    testkit::read_file(elsewhere.cert));
  struct Case {
    const testkit::Certificate* cert;
    std::string host;
    const char* trust;  // SSL_CERT_FILE
    bool reaches;
  };
  const std::string trusted = (box.root / "trusted.pem").string();
  // Hosts given as an address and as a name take different checks in connect, so each has a case
  // that passes and one that is refused.
  const std::vector<Case> cases = {
      {&address, "127.0.0.1", trusted.c_str(), true},
      {&named, "localhost", trusted.c_str(), true},
      // Trusted, but for another name than the one reached.
      {&elsewhere, "127.0.0.1", trusted.c_str(), false},
      {&address, "localhost", trusted.c_str(), false},
      // The system's own store does not know the tests' certificates.
      {&address, "127.0.0.1", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert->cert.string() + " as " + c.host + (c.trust ? "" : " untrusted"));
    testkit::RelayServer relay({.cert = c.cert->cert, .key = c.cert->key});
    ASSERT_GT(relay.port(), 0);
    testkit::ScopedEnv vars;
    vars.set("SSL_CERT_FILE", c.trust);
    auto ws = WebSocket::connect("wss://" + c.host + ":" + std::to_string(relay.port()) + "/", Clock::now() + 10s, kMiB);
    if (!c.reaches) {
      ASSERT_FALSE(ws);
      EXPECT_EQ(ws.error().Code, 5);
      // A wrong name and an unknown issuer both surface as the same verification failure during
      // the TLS handshake, before any WebSocket request is sent.
      EXPECT_NE(ws.error().Msg.find("TLS handshake: certificate verify failed"), std::string::npos) << ws.error().Msg;
      continue;
    }
    ASSERT_TRUE(ws) << ws.error().Msg;
    auto got = askRelay(*ws);
    ASSERT_TRUE(got);
    // This relay is given no store, so the EOSE that ends the list is its whole answer.
    EXPECT_EQ(got->size(), 1u);
  }
}

}  // namespace
}  // namespace nexil::hub::detail
