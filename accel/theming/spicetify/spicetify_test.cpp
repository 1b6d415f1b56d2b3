#include "accel/theming/spicetify/spicetify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "accel/runtime/cdp/internal/test_list.h"
#include "accel/runtime/cdp/internal/test_peer.h"
#include "accel/runtime/py/json.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace accel::spicetify {
namespace {

struct Markers {
  std::string kind, begin, end;
};

const std::vector<Markers>& markers() {
  static const std::vector<Markers> m = {
      {"bridge", "/* === nexil CSS variable bridge - auto-generated, do not edit === */",
       "/* === end nexil CSS variable bridge === */"},
      {"playback", "/* === nexil playback controls fix - auto-generated === */",
       "/* === end nexil playback controls fix === */"},
      {"colors", "/* === nexil TUI color bridge - auto-generated === */", "/* === end nexil TUI color bridge === */"},
      {"tui", "/* === nexil TUI overrides - auto-generated === */", "/* === end nexil TUI overrides === */"},
  };
  return m;
}

// {B} and {E} stand for the kind's markers, {N} for the new block.
std::string expand(std::string text, const Markers& m) {
  const std::string block = m.begin + "\nnew\n" + m.end;
  for (auto [from, to] : {std::pair<std::string, std::string>{"{N}", block}, {"{B}", m.begin}, {"{E}", m.end}}) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  }
  return text;
}

struct Case {
  const char* name;
  const char* text;
  // What each kind gives: the two kinds placed at the end after a blank
  // line share one column.
  const char* bridge;
  const char* playback;
  const char* end_kinds;  // colors and tui
  bool stable;            // placing again changes nothing
};

const Case kCases[] = {
    {"empty", "", "\n{N}\n", "{N}\n", "\n\n{N}\n", true},
    {"block mid-file", "a\n{B}\nold\n{E}\nb\n", "a\nb\n\n{N}\n", "{N}\na\nb\n", "a\nb\n\n{N}\n", true},
    {"unterminated begin", "a\n{B}\nold\n", "a\n{B}\nold\n\n{N}\n", "{N}\na\n", "a\n{B}\nold\n\n{N}\n", false},
    {"orphan end", "a\n{E}\nb\n", "a\n{E}\nb\n\n{N}\n", "{N}\na\nb\n", "a\n{E}\nb\n\n{N}\n", false},
    {"two begins one end", "{B}\nx\n{B}\ny\n{E}\nz\n", "z\n\n{N}\n", "{N}\nz\n", "z\n\n{N}\n", true},
    {"newline runs", "a\n\n\n\nb\n\n\n", "a\n\nb\n\n{N}\n", "{N}\na\n\nb\n\n", "a\n\nb\n\n{N}\n", true},
    {"leading newlines", "\n\n\na\n", "a\n\n{N}\n", "{N}\na\n", "\n\na\n\n{N}\n", true},
    {"carriage return breaks a run", "a\n\r\n\nb", "a\n\r\n\nb\n\n{N}\n", "{N}\na\n\r\n\nb", "a\n\r\n\nb\n\n{N}\n", true},
    {"trailing unicode space", "a\xC2\xA0 \n", "a\xC2\xA0 \n\n{N}\n", "{N}\na\xC2\xA0 \n", "a\n\n{N}\n", true},
};

TEST(SpicetifyPlace, EveryKindOverTheCases) {
  for (const Markers& m : markers()) {
    for (const Case& c : kCases) {
      const char* want = m.kind == "bridge" ? c.bridge : m.kind == "playback" ? c.playback : c.end_kinds;
      const std::string block = expand("{N}", m);
      auto got = place(expand(c.text, m), m.kind, block);
      ASSERT_TRUE(got) << m.kind;
      EXPECT_EQ(*got, expand(want, m)) << m.kind << ": " << c.name;
      if (c.stable) {
        EXPECT_EQ(place(*got, m.kind, block), *got) << m.kind << ": " << c.name << " placed twice";
      }
    }
  }
}

TEST(SpicetifyPlace, UnknownKindsAndOtherKindsBlocks) {
  EXPECT_FALSE(place("a\n", "Bridge", "x"));
  EXPECT_FALSE(place("a\n", "", "x"));
  // A block of another kind is ordinary text.
  const Markers& bridge = markers()[0];
  const Markers& tui = markers()[3];
  std::string text = expand("{N}\n", bridge);
  EXPECT_EQ(*place(text, "tui", expand("{N}", tui)), expand("{N}", bridge) + "\n\n" + expand("{N}", tui) + "\n");
  // A block without its markers is added once more on every run.
  EXPECT_EQ(*place(*place("", "tui", "plain"), "tui", "plain"), "\n\nplain\n\nplain\n");
}

TEST(SpicetifyStripBlocks, CompleteBlocksOnly) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"a<b>x<e>\nc", "ac"},
      {"<b>1<e><b>2<e>\n<b>3", "<b>3"},
      {"<e><b>x<e><e>\n", "<e><e>\n"},
      {"<b><b>x<e>y", "y"},
      {"no markers", "no markers"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_blocks(c.text, "<b>", "<e>"), c.want) << c.text;
}

TEST(SpicetifyPort, DecimalWithAnOptionalPlus) {
  struct {
    const char* text;
    int want;  // -1: refused
  } cases[] = {{"9223", 9223}, {"+9300", 9300}, {"0", 0},       {"65535", 65535}, {"65536", -1}, {"-1", -1},
               {"", -1},       {"+", -1},       {"92a3", -1},   {" 92", -1},      {"0009", 9},   {"99999999999999999999", -1},
               {"++1", -1}};
  for (const auto& c : cases) {
    auto got = detail::parse_port(c.text);
    if (c.want < 0) {
      EXPECT_FALSE(got) << c.text;
    } else {
      EXPECT_EQ(got, std::optional<unsigned short>(static_cast<unsigned short>(c.want))) << c.text;
    }
  }
}

// A page that answers the evaluation with `value` (JSON text) and records
// what the client sent: the evaluation and whatever follows it.
struct RecordingPage {
  explicit RecordingPage(std::string value)
      : peer([this, value](int fd, const std::string& request) {
          cdp::testing::send_raw(fd, cdp::testing::switching_reply(cdp::testing::request_key(request)));
          auto call = cdp::testing::read_client_frame(fd);
          if (!call.ok) return;
          sent.push_back(call.frame.payload);
          cdp::testing::send_raw(
              fd, cdp::testing::raw_frame(1, R"({"id": 1, "result": {"result": {"type": "x", "value": )" + value + "}}}"));
          while (true) {
            auto next = cdp::testing::read_client_frame(fd);
            if (!next.ok) break;
            sent.push_back(next.frame.opcode == 8 ? "<close>" : next.frame.payload);
            if (next.frame.opcode == 8) break;
          }
        }) {}
  std::vector<std::string> sent;
  cdp::testing::Peer peer;
};

std::string page_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

std::string page(const std::string& type, const std::string& url, const std::string& debugger) {
  std::string out = R"({"type": ")" + type + R"(", "url": ")" + url + "\"";
  if (!debugger.empty()) out += R"(, "webSocketDebuggerUrl": ")" + debugger + "\"";
  return out + "}";
}

int reload(std::uint16_t port) {
  std::vector<std::string> args = {std::to_string(port)};
  return run_reload(args);
}

TEST(SpicetifyReload, RepointedLinksNeedNoReload) {
  for (const char* value : {"2", "true", "\"x\"", "[0]", "{\"a\": 1}"}) {
    RecordingPage tab(value);
    cdp::testing::TargetList list(page_list({page("page", "https://open.spotify.com/", tab.peer.url())}));
    EXPECT_EQ(reload(list.port()), 0) << value;
    tab.peer.finish();
    ASSERT_FALSE(tab.sent.empty()) << value;
    auto call = py::parse_document(tab.sent[0]);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->get("method")->str(), "Runtime.evaluate");
    EXPECT_TRUE(call->get("params")->get("returnByValue")->boolean());
    EXPECT_NE(call->get("params")->get("expression")->str().find("link.userCSS"), std::string::npos);
    EXPECT_EQ(tab.sent.back(), "<close>") << value;
    EXPECT_EQ(tab.sent.size(), 2u) << value << ": nothing but the close after the evaluation";
    EXPECT_EQ(list.paths(), std::vector<std::string>{"/json/list"});
  }
}

TEST(SpicetifyReload, NothingRepointedReloadsPastTheCache) {
  for (const char* value : {"0", "false", "null", "\"\"", "[]", "{}", "0.0"}) {
    RecordingPage tab(value);
    cdp::testing::TargetList list(page_list({page("page", "https://xpui.app.spotify.com/index.html", tab.peer.url())}));
    EXPECT_EQ(reload(list.port()), 0) << value;
    tab.peer.finish();
    ASSERT_EQ(tab.sent.size(), 3u) << value;
    auto reload_message = py::parse_document(tab.sent[1]);
    ASSERT_TRUE(reload_message) << tab.sent[1];
    std::string text;
    py::dumps_into(*reload_message, text);
    EXPECT_EQ(text, R"({"id": 2, "method": "Page.reload", "params": {"ignoreCache": true}})");
  }
}

TEST(SpicetifyReload, PageChoiceAndItsFailures) {
  // A first Spotify page without a debugger URL ends it, even with a good
  // one after it; pages of another type or domain are passed over.
  cdp::testing::Peer unused([](int, const std::string&) {}, false, 300);
  cdp::testing::TargetList first_without(page_list({page("service_worker", "https://open.spotify.com/", unused.url()),
                                                     page("page", "https://example.org/", unused.url()),
                                                     page("page", "https://open.spotify.com/", ""),
                                                     page("page", "https://open.spotify.com/", unused.url())}));
  EXPECT_EQ(reload(first_without.port()), 1);
  cdp::testing::TargetList none(page_list({page("page", "https://example.org/", unused.url())}));
  EXPECT_EQ(reload(none.port()), 1);
  cdp::testing::TargetList object(R"({"type": "page"})");
  EXPECT_EQ(reload(object.port()), 1);
  cdp::testing::TargetList error("[]", 500);
  EXPECT_EQ(reload(error.port()), 1);
  unused.finish();
  EXPECT_FALSE(unused.connected());

  // A refused upgrade and a page that hangs up instead of answering.
  cdp::testing::Peer refusing([](int fd, const std::string&) {
    cdp::testing::send_raw(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  cdp::testing::TargetList to_refusing(page_list({page("page", "https://open.spotify.com/", refusing.url())}));
  EXPECT_EQ(reload(to_refusing.port()), 1);
  cdp::testing::Peer hanging_up([](int fd, const std::string& request) {
    cdp::testing::send_raw(fd, cdp::testing::switching_reply(cdp::testing::request_key(request)));
    (void)cdp::testing::read_client_frame(fd);
  });
  cdp::testing::TargetList to_hanging_up(page_list({page("page", "https://open.spotify.com/", hanging_up.url())}));
  EXPECT_EQ(reload(to_hanging_up.port()), 1);
}

TEST(SpicetifyReload, AListPastItsLimitsOrABusyPageFails) {
  using Clock = std::chrono::steady_clock;
  namespace t = cdp::testing;
  testkit::Sandbox box;
  const auto script = box.root / "routes.json";
  for (const char* how : {"endless", "trickle"}) {
    testkit::write_file(script, std::string(R"({"routes": [{"path": "/json/list", "text": "[", ")") + how + R"(": true}]})");
    testkit::HttpServer server({.script = script});
    ASSERT_NE(server.port(), 0);
    auto start = Clock::now();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(reload(static_cast<std::uint16_t>(server.port())), 1) << how;
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "") << how;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2800)) << how;
  }
  for (t::Chatter kind : {t::Chatter::OtherIds, t::Chatter::Pings, t::Chatter::Fragment}) {
    t::Peer busy([kind](int fd, const std::string& request) {
      t::send_raw(fd, t::switching_reply(t::request_key(request)));
      (void)t::read_client_frame(fd);
      t::chatter(fd, kind);
    });
    t::TargetList list(page_list({page("page", "https://open.spotify.com/", busy.url())}));
    auto start = Clock::now();
    EXPECT_EQ(reload(list.port()), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3800));
  }
}

TEST(SpicetifyReload, UsageTable) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {"92a3"}, {"1", "2"}, {"70000"}, {"-1"}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_reload(args), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: nexil-accel spicetify-reload <port>\n");
  }
}

}  // namespace
}  // namespace accel::spicetify
