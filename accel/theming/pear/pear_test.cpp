#include "accel/theming/pear/pear.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "accel/runtime/cdp/internal/test_list.h"
#include "accel/runtime/cdp/internal/test_peer.h"
#include "accel/runtime/py/json.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace accel::pear {
namespace {

namespace fs = std::filesystem;
namespace t = cdp::testing;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(std::vector<std::string> args) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = run_cli(args);
  return {status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
}

// A page that answers the evaluation with `value` (JSON text), keeping the
// expression it was sent.
struct Page {
  explicit Page(std::string value, int wait_ms = 10000)
      : peer(
            [this, value](int fd, const std::string& request) {
              t::send_raw(fd, t::switching_reply(t::request_key(request)));
              auto call = t::read_client_frame(fd);
              if (!call.ok) return;
              if (auto msg = py::parse_document(call.frame.payload)) expression = msg->get("params")->get("expression")->str();
              t::send_raw(fd, t::raw_frame(1, R"({"id": 1, "result": {"result": {"value": )" + value + "}}}"));
              auto next = t::read_client_frame(fd);
              closed = next.ok && next.frame.opcode == 8;
            },
            false, wait_ms) {}
  std::string expression;
  bool closed = false;
  t::Peer peer;
};

std::string entry(const std::string& url, const std::string& debugger, const std::string& type = "page") {
  return R"({"type": ")" + type + R"(", "url": ")" + url + R"(", "webSocketDebuggerUrl": ")" + debugger + "\"}";
}

std::string list_of(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

class PearInject : public ::testing::Test {
 protected:
  testkit::Sandbox box;
  fs::path css = box.root / "theme.css";
  void SetUp() override { testkit::write_file(css, "body { color: red; }\n"); }
};

TEST_F(PearInject, UsageErrorsFetchNothing) {
  t::TargetList list("[]");
  const std::string port = std::to_string(list.port());
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--port", port},
      {css.string(), "--port"},
      {css.string(), "--port", "65536"},
      {css.string(), "--port", "-1"},
      {css.string(), "--port", ""},
      {css.string(), "other.css"},
      {"--port", "9x", css.string()},
  };
  for (const auto& args : cases) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: nexil-accel pear-css-inject <css-file> [--port PORT]\n");
  }
  EXPECT_TRUE(list.paths().empty());
}

TEST_F(PearInject, PortFormsAndThePortLastGiven) {
  // Each run reaches the list on the port it was given, and finds it empty.
  t::TargetList list("[]");
  const std::string port = std::to_string(list.port());
  std::vector<std::vector<std::string>> cases = {
      {css.string(), "--port", "+" + port},
      {"--port", port, css.string()},
      {"--port", "1", css.string(), "--port", port},
  };
  for (const auto& args : cases) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out + r.err, "");
  }
  EXPECT_EQ(list.paths(), (std::vector<std::string>{"/json", "/json", "/json"}));
  // "--port=N" is a path like any other.
  Outcome r = run({"--port=" + port});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot read CSS file \"--port=" + port + "\": No such file or directory (os error 2)\n");
}

TEST_F(PearInject, UnreadableCssAsksForNothing) {
  t::TargetList list("[]");
  const std::string port = std::to_string(list.port());
  testkit::write_file(box.root / "latin1.css", "caf\xe9");
  fs::create_directories(box.root / "folder.css");
  struct {
    fs::path path;
    const char* err;
  } cases[] = {
      {box.root / "missing.css", "No such file or directory (os error 2)\n"},
      {box.root / "latin1.css", "stream did not contain valid UTF-8\n"},
      {box.root / "folder.css", "Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run({c.path.string(), "--port", port});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot read CSS file \"" + c.path.string() + "\": " + c.err);
  }
  EXPECT_TRUE(list.paths().empty());
}

TEST_F(PearInject, NoListOrNoPageIsSilent) {
  Page unused("true", 300);
  t::TargetList object(R"({"url": "about:blank"})");
  t::TargetList no_match(list_of({entry("https://example.org/", unused.peer.url()),
                                  R"({"url": "about:blank", "webSocketDebuggerUrl": ""})",
                                  R"({"url": "https://music.youtube.com/"})", "\"about:blank\""}));
  t::TargetList failing("[]", 404);
  std::uint16_t nobody = 0;
  {
    t::TargetList gone("[]");
    nobody = gone.port();
  }
  for (std::uint16_t port : {object.port(), no_match.port(), failing.port(), nobody}) {
    Outcome r = run({css.string(), "--port", std::to_string(port)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out + r.err, "");
  }
  unused.peer.finish();
  EXPECT_FALSE(unused.peer.connected());
}

TEST_F(PearInject, PagesChosenByAddressWhateverTheirType) {
  Page music("true"), electron("true"), blank("true");
  Page other("true", 300);
  t::TargetList list(list_of({entry("https://music.youtube.com/watch?v=1", music.peer.url()),
                              entry("file:///opt/YouTube-Music/index.html", electron.peer.url(), "other"),
                              entry("about:blank#x", blank.peer.url(), "iframe"),
                              entry("https://MUSIC.YOUTUBE.COM/", other.peer.url())}));
  Outcome r = run({css.string(), "--port", std::to_string(list.port())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "injected\n");
  for (Page* p : {&music, &electron, &blank}) {
    p->peer.finish();
    EXPECT_NE(p->expression.find(R"("body { color: red; }\n")"), std::string::npos) << p->expression;
    EXPECT_NE(p->expression.find("nexil-pear-theme"), std::string::npos);
    EXPECT_TRUE(p->closed) << "the session is closed after the call";
  }
  other.peer.finish();
  EXPECT_FALSE(other.peer.connected()) << "the host is matched case-sensitively";
}

TEST_F(PearInject, TheSummaryOverThePages) {
  struct Case {
    std::vector<std::string> values;  // one page each; "refuse": no upgrade
    const char* out;
    int status;
  } cases[] = {
      {{"\"same\"", "true"}, "injected\n", 0},
      {{"\"same\"", "false"}, "unchanged\n", 0},
      {{"false", "\"other\"", "3", "null"}, "failed\n", 1},
      {{"refuse", "refuse"}, "failed\n", 1},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<t::Peer>> refusing;
    std::vector<std::unique_ptr<Page>> pages;
    std::vector<std::string> items;
    for (const std::string& v : c.values) {
      if (v == "refuse") {
        refusing.push_back(std::make_unique<t::Peer>(
            [](int fd, const std::string&) { t::send_raw(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"); }));
        items.push_back(entry("about:blank", refusing.back()->url()));
      } else {
        pages.push_back(std::make_unique<Page>(v));
        items.push_back(entry("about:blank", pages.back()->peer.url()));
      }
    }
    t::TargetList list(list_of(items));
    Outcome r = run({css.string(), "--port", std::to_string(list.port())});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(PearInject, ASilentPageDoesNotHoldUpTheOthers) {
  Page good("true");
  t::Peer silent([](int fd, const std::string& request) {
    t::send_raw(fd, t::switching_reply(t::request_key(request)));
    (void)t::read_client_frame(fd);
    std::this_thread::sleep_for(std::chrono::seconds(5));
  });
  t::TargetList list(list_of({entry("about:blank", silent.url()), entry("about:blank", good.peer.url())}));
  auto start = std::chrono::steady_clock::now();
  Outcome r = run({css.string(), "--port", std::to_string(list.port())});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.out, "injected\n");
  EXPECT_EQ(r.status, 0);
  // Bounded by the session's 3 s read limit, not the page's silence.
  EXPECT_LT(took, std::chrono::milliseconds(4900));
}

TEST_F(PearInject, AListPastItsLimitsIsNoList) {
  // A debugging port that streams its list without end, or trickles it a
  // byte a second: no list, as when nobody listens.
  const fs::path script = box.root / "routes.json";
  for (const char* how : {"endless", "trickle"}) {
    testkit::write_file(script, std::string(R"({"routes": [{"path": "/json", "text": "[", ")") + how + R"(": true}]})");
    testkit::HttpServer server({.script = script});
    ASSERT_NE(server.port(), 0);
    auto start = std::chrono::steady_clock::now();
    Outcome r = run({css.string(), "--port", std::to_string(server.port())});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1) << how;
    EXPECT_EQ(r.out + r.err, "") << how;
    EXPECT_LT(took, std::chrono::milliseconds(2800)) << how;
  }
}

TEST_F(PearInject, ABusyPageDoesNotHoldUpTheOthers) {
  for (t::Chatter kind : {t::Chatter::OtherIds, t::Chatter::Pings, t::Chatter::Fragment}) {
    t::Peer busy([kind](int fd, const std::string& request) {
      t::send_raw(fd, t::switching_reply(t::request_key(request)));
      (void)t::read_client_frame(fd);
      t::chatter(fd, kind);
    });
    Page good("true");
    t::TargetList list(list_of({entry("about:blank", busy.url()), entry("about:blank", good.peer.url())}));
    auto start = std::chrono::steady_clock::now();
    Outcome r = run({css.string(), "--port", std::to_string(list.port())});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.out, "injected\n");
    EXPECT_EQ(r.status, 0);
    // The busy page is left 3 s after the evaluation was sent to it.
    EXPECT_LT(took, std::chrono::milliseconds(3800));
  }
}

TEST(PearLiteral, ReadsBackAsTheTextItself) {
  struct {
    std::string text, literal;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \x7f", "\"caf\xc3\xa9 \xe2\x9c\x93 \x7f\""},
      {"/* </style> */", "\"/* </style> */\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::js_literal(c.text), c.literal);
    auto back = py::parse_document(detail::js_literal(c.text));
    ASSERT_TRUE(back && back->is_str());
    EXPECT_EQ(back->str(), c.text);
  }
}

}  // namespace
}  // namespace accel::pear
