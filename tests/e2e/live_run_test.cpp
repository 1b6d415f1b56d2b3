// `nexil run -- COMMAND` with a private session bus and the fake
// notification server: the command's own status and output, and the one
// notification that follows it.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/testkit/session_bus.h"
#include "tests/testkit/testkit.h"

#include <algorithm>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct LiveRun : ::testing::Test {
  testkit::Sandbox box;
  std::unique_ptr<testkit::SessionBus> bus;
  void start(const std::string& mode = "normal") { bus = std::make_unique<testkit::SessionBus>(box, mode); }
  testkit::Result run(std::vector<std::string> args) const {
    testkit::RunOptions opts;
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = bus ? bus->address : "unix:path=/nonexistent";
    opts.env["NO_COLOR"] = "1";
    args.insert(args.begin(), "run");
    return box.run("nexil", args, opts);
  }
  std::vector<std::string> calls() const { return bus->calls(); }
};

bool has(const std::string& call, const std::string& part) { return call.find(part) != std::string::npos; }

TEST_F(LiveRun, OutcomesAndStatuses) {
  start();
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string final_body, icon;
  } cases[] = {
      {{"true"}, 0, "Done in 0:00", "utilities-terminal"},
      {{"false"}, 1, "Failed with exit 1 after 0:00", "dialog-error"},
      {{"sh", "-c", "echo 'a <b> & c'; exit 4"}, 4, "Failed with exit 4 after 0:00\\na &lt;b&gt; &amp; c",
       "dialog-error"},
      {{"sh", "-c", "kill -9 $$"}, 137, "Killed by signal 9 after 0:00", "dialog-error"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.back());
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    auto all = calls();
    ASSERT_EQ(all.size(), seen + 1);  // no live update within the first second
    seen = all.size();
    EXPECT_TRUE(has(all.back(), "\"body\": \"" + c.final_body + "\"")) << all.back();
    EXPECT_TRUE(has(all.back(), "\"icon\": \"" + c.icon + "\"")) << all.back();
    EXPECT_TRUE(has(all.back(), R"("hints": {"urgency": ["y", 1]}, "timeout": -1)")) << all.back();
  }
}

TEST_F(LiveRun, FollowsThePercentageAndLastLine) {
  start();
  auto r = run({"--title", "first", "-t", std::string(60, 'T'), "--", "sh", "-c",
                "echo 'building 40%'; sleep 1.4; echo 'linking'; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "building 40%\nlinking\n");
  auto all = calls();
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(has(all.front(), "\"summary\": \"" + std::string(60, 'T') + "\"")) << all.front();
  EXPECT_TRUE(has(all.front(), R"("body": "40% \u00b7 0:01\nbuilding 40%", "actions": ["cancel", "Stop"])"))
      << all.front();
  EXPECT_TRUE(has(all.front(), R"("value": ["i", 40])")) << all.front();
  EXPECT_TRUE(has(all.back(), R"("replaces": 1)")) << all.back();
  EXPECT_TRUE(has(all.back(), R"("body": "Failed with exit 3 after 0:01\nlinking")")) << all.back();
}

TEST_F(LiveRun, StopEndsTheCommand) {
  start("act");  // the server presses Stop on the first notification
  auto r = run({"--", "sleep", "20"});
  EXPECT_EQ(r.status, 143);
  auto all = calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(has(all.back(), R"("body": "Stopped after 0:01", "actions": [])")) << all.back();
  EXPECT_TRUE(has(all.back(), R"("icon": "utilities-terminal")"));

  // One that ignores SIGTERM is killed three seconds later.
  auto stubborn = run({"--", "sh", "-c", "trap '' TERM; exec sleep 20"});
  EXPECT_EQ(stubborn.status, 137);
  all = calls();
  EXPECT_TRUE(has(all.back(), R"("body": "Stopped after 0:04")")) << all.back();
}

// A close that comes half a tick before the notification would change is
// the last word: no update shows it again, and the outcome still comes.
TEST_F(LiveRun, AClosedNotificationIsNotShownAgain) {
  start();
  testkit::Result r;
  // A new percentage every 50 ms: after the first second every tick (250
  // ms) has one to show.
  std::thread runner([&] {
    r = run({"--", "sh", "-c", "i=0; while [ $i -lt 50 ]; do echo \"$i%\"; i=$((i+1)); sleep 0.05; done"});
  });
  // The second update tells when the ticks come; the close goes out
  // half-way to the next one.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls().size() < 2 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(125));
  ::kill(bus->server->pid, SIGUSR1);
  runner.join();
  EXPECT_EQ(r.status, 0) << r.err;
  auto all = calls();
  auto closed = std::find(all.begin(), all.end(), R"({"user-closed": 1})");
  ASSERT_NE(closed, all.end()) << testing::PrintToString(all);
  EXPECT_GE(closed - all.begin(), 2) << testing::PrintToString(all);
  ASSERT_EQ(all.end() - closed, 2) << testing::PrintToString(all);  // the outcome alone
  EXPECT_TRUE(has(all.back(), R"("body": "Done in 0:0)")) << all.back();
}

TEST_F(LiveRun, NoBusNoProgramAndNoCommand) {
  auto r = run({"--", "sh", "-c", "echo out; echo err >&2; exit 5"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");

  start();
  r = run({"--", "no-such-program-here"});
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("no-such-program-here"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nexil run"), std::string::npos) << r.err;
  EXPECT_TRUE(calls().empty());

  r = run({"--"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "usage: nexil run [--title TEXT] -- COMMAND [ARGS...]\n"
            "Runs COMMAND here with a notification that follows it: the percentage it\n"
            "prints, or the time so far, then how it ended. Plain \"nexil run\" starts the shell.\n");
}

}  // namespace

#include "tests/testkit/tmux_pane.h"

namespace {

// Under a terminal the command gets a pseudo-terminal of the same size, a
// Ctrl-C reaches it through the raw terminal, and the terminal's mode
// comes back as it was.
TEST_F(LiveRun, InATerminal) {
  ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  start();
  std::map<std::string, std::string> env = box.env;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus->address;
  testkit::TmuxPane pane(box.root / "pane", box.env, 100, 30);
  auto r = pane.start({(testkit::bin_dir() / "nexil").string(), "run", "--", "sh", "-c",
                       "stty size; test -t 0 && echo on-a-terminal; sleep 30"},
                      env);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string s = pane.waitFor({"30 100", "on-a-terminal"});
  ASSERT_NE(s.find("on-a-terminal"), std::string::npos) << s;
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  ASSERT_TRUE(pane.keys({"C-c"}));
  auto status = pane.waitStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 130);
  EXPECT_EQ(testkit::read_file(pane.dir() / "mode.before"), testkit::read_file(pane.dir() / "mode.after"));
  auto all = calls();
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(has(all.back(), R"("body": "Killed by signal 2 after 0:01)")) << all.back();
  pane.stop();
}

}  // namespace
