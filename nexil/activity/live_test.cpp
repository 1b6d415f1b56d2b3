/*
 * Checks the title and clock formats as plain functions, then drives a `live` against a test
 * session bus and compares the recorded calls. A `Live` test calls `start` first, since it creates
 * the bus in a chosen mode and then dials it. Elapsed times are passed in, so no test waits for
 * them.
 */
#include "nexil/activity/live.h"

#include <gtest/gtest.h>

#include "tests/testkit/session_bus.h"

namespace nexil::activity {
namespace {

using namespace std::chrono_literals;

// The cases with `é` tell code points from bytes: `é` and 47 letters are 48 code points in 49
// bytes and stay whole, while one more letter forces the cut to 47 and the ellipsis.
TEST(Title, OfACommandLine) {
  const std::string sixty(60, 'x');
  struct Case {
    std::string line, want;
  } cases[] = {
      {"", "command"},
      {"  \t ", "command"},
      {"/usr/bin/make   -j8\tall", "make -j8 all"},
      {"build/ x", "build/ x"},
      {sixty, std::string(47, 'x') + "…"},
      {"é" + std::string(47, 'a'), "é" + std::string(47, 'a')},
      {"é" + std::string(48, 'a'), "é" + std::string(46, 'a') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(Title(c.line), c.want) << c.line;
}

TEST(Clock, MinutesThenHours) {
  EXPECT_EQ(clock(0s), "0:00");
  EXPECT_EQ(clock(999ms), "0:00");
  EXPECT_EQ(clock(61s), "1:01");
  // 3599 and 3600 are the two sides of the change of format.
  EXPECT_EQ(clock(3599s), "59:59");
  EXPECT_EQ(clock(3600s), "1:00:00");
  EXPECT_EQ(clock(3725s), "1:02:05");
}

struct Live : ::testing::Test {
  testkit::Sandbox box;
  std::unique_ptr<testkit::SessionBus> bus;
  live l;
  void start(const std::string& mode) {
    bus = std::make_unique<testkit::SessionBus>(box, mode);
    auto c = notify::Dial();
    ASSERT_TRUE(c) << c.error();
    l.bus = std::move(*c);
    l.title = "make";
  }
};

TEST_F(Live, UpdatesThenTheOutcome) {
  start("normal");
  // Nothing is sent in the first second, so the first recorded call is the 40% one.
  l.update(500ms, 10, "too early");
  l.update(2s, 40, "compiling a<b> & c");
  l.update(2s, 40, "compiling a<b> & c");  // the same body: nothing sent
  const std::string long_line(95, 'y');
  // 95 letters exceed the limit of 90, so 89 and the ellipsis remain. The percentage changes from
  // 40 to -1, so this update needs no real second since the last send.
  l.update(3s, -1, long_line);
  l.finish(4s, 1, false, "error: x");
  EXPECT_FALSE(l.bus);
  auto calls = bus->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], R"({"app": "nexil", "replaces": 0, "icon": "utilities-terminal", "summary": "make", )"
                      R"("body": "40% \u00b7 0:02\ncompiling a&lt;b&gt; &amp; c", "actions": ["cancel", "Stop"], )"
                      R"("hints": {"transient": ["b", 1], "urgency": ["y", 0], "value": ["i", 40]}, "timeout": 0})");
  // The id from the first call comes back as `replaces`, and without a percentage there is no
  // `value` hint.
  EXPECT_EQ(calls[1], R"({"app": "nexil", "replaces": 1, "icon": "utilities-terminal", "summary": "make", )"
                      R"("body": "0:03\n)" + std::string(89, 'y') + R"(\u2026", "actions": ["cancel", "Stop"], )"
                      R"("hints": {"transient": ["b", 1], "urgency": ["y", 0]}, "timeout": 0})");
  EXPECT_EQ(calls[2], R"({"app": "nexil", "replaces": 1, "icon": "dialog-error", "summary": "make", )"
                      R"("body": "Failed with exit 1 after 0:04\nerror: x", "actions": [], )"
                      R"("hints": {"urgency": ["y", 1]}, "timeout": -1})");
}

TEST_F(Live, OutcomeBodies) {
  // 137 is 128 + 9, while 160 lies just past the signal range of 129 to 159 and reads as a plain
  // exit code. A stopped or successful run leaves out `last`.
  struct Case {
    int status;
    bool stopped;
    std::string body, icon;
  } cases[] = {
      {0, false, "Done in 0:00", "utilities-terminal"},
      {137, false, "Killed by signal 9 after 0:00\nlast", "dialog-error"},
      {143, true, "Stopped after 0:00", "utilities-terminal"},
      {160, false, "Failed with exit 160 after 0:00\nlast", "dialog-error"},
  };
  start("normal");
  for (const auto& c : cases) {
    // `finish` drops the connection, so each case needs its own `live` and dials anew.
    live one;
    auto conn = notify::Dial();
    ASSERT_TRUE(conn);
    one.bus = std::move(*conn);
    one.title = "t";
    one.userClosed = true;  // the outcome shows all the same
    one.finish(100ms, c.status, c.stopped, "last");
  }
  auto calls = bus->calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string body = cases[i].body;
    // The recorded calls are JSON text, where a newline is written as a backslash and an `n`.
    if (auto nl = body.find('\n'); nl != std::string::npos) body.replace(nl, 1, "\\n");
    EXPECT_NE(calls[i].find("\"body\": \"" + body + "\""), std::string::npos) << calls[i];
    EXPECT_NE(calls[i].find("\"icon\": \"" + cases[i].icon + "\""), std::string::npos) << calls[i];
  }
}

TEST_F(Live, AFailedNotifyForgetsTheBus) {
  start("error");
  l.update(2s, -1, "a");
  EXPECT_FALSE(l.bus);
  l.update(3s, -1, "b");
  l.finish(4s, 0, false, "");
  // Only the failed update reached the bus; the two later calls return at the null `bus`.
  EXPECT_EQ(bus->calls().size(), 1u);
}

}  // namespace
}  // namespace nexil::activity
