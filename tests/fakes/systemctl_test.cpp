// The stand-in manager has to behave like the real client and manager for
// the tests built on it to mean anything: these pin what it prints and how
// units come and go.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

class StandIn : public testing::Test {
 protected:
  testkit::Result ctl(const V& args, testkit::RunOptions opts = {}) {
    return box_.run((box_.bin / "systemctl").string(), args, opts);
  }
  std::string prop(const std::string& unit, const std::string& key) { return mgr_.property(unit, key); }

  // Waits up to 5 s for the unit's ActiveState to become `state`.
  bool becomes(const std::string& unit, const std::string& state) {
    for (int i = 0; i < 250; ++i) {
      if (prop(unit, "ActiveState") == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  testkit::Sandbox box_;
  fakesystemctl::Manager mgr_{box_};
};

bool alive(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0; }

std::map<std::string, std::string> environOf(long pid) {
  std::map<std::string, std::string> env;
  for (const auto& kv : testkit::split_nul(testkit::read_file("/proc/" + std::to_string(pid) + "/environ"))) {
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

// What bash makes of `v=<printed>`.
std::string bashValue(const std::string& printed) {
  testkit::Sandbox box;
  auto r = box.run("/bin/bash", {"-c", "eval \"v=$1\"; printf %s \"$v\"", "bash", printed});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST_F(StandIn, ShowEnvironmentQuotesAsTheRealClientAndBashReadsItBack) {
  const std::map<std::string, std::string> env = {
      {"PLAIN", "/usr/bin:/bin"},
      {"BLANK", "Adwaita Dark"},
      {"QUOTE", "it's"},
      {"DOLLAR", "$HOME/x"},
      {"CONTROL", "a\tb\nc\x1b" "d"},
      {"UNICODE", "caf\xc3\xa9 \xe2\x80\xa8"},
      {"INVALID", "x\xff" "y"},
      {"BACKSLASH", "a\\b c"},
      {"EMPTY", ""},
      {"GLOB", "*.conf"},
  };
  mgr_.setEnvironment(env);
  auto r = ctl({"--user", "show-environment"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), env.size());
  // Sorted by name; plain values as they are, the rest in $'…'.
  EXPECT_EQ(lines[0], "BACKSLASH=$'a\\\\b c'");
  EXPECT_EQ(lines[1], "BLANK=$'Adwaita Dark'");
  EXPECT_EQ(lines[2], "CONTROL=$'a\\tb\\nc\\x1bd'");
  EXPECT_EQ(lines[4], "EMPTY=");
  EXPECT_EQ(lines[7], "PLAIN=/usr/bin:/bin");
  EXPECT_EQ(lines[8], "QUOTE=$'it\\'s'");
  for (const auto& line : lines) {
    auto eq = line.find('=');
    std::string name = line.substr(0, eq);
    EXPECT_EQ(bashValue(line.substr(eq + 1)), env.at(name)) << line;
  }
}

TEST_F(StandIn, EnvironmentVerbsChangeWhatTheManagerHolds) {
  mgr_.setEnvironment({{"A", "1"}, {"B", "2"}});
  EXPECT_EQ(ctl({"--user", "set-environment", "C=x=y", "A=9"}).status, 0);
  EXPECT_EQ(ctl({"--user", "unset-environment", "B"}).status, 0);
  EXPECT_EQ(ctl({"--user", "import-environment", "IMPORTED"}, {.env = {{"IMPORTED", "yes"}}}).status, 0);
  EXPECT_EQ(mgr_.environment(), (std::map<std::string, std::string>{{"A", "9"}, {"C", "x=y"}, {"IMPORTED", "yes"}}));
  auto bad = ctl({"--user", "set-environment", "9X=1"});
  EXPECT_EQ(bad.status, 1);
}

TEST_F(StandIn, ReachesOnlyAListeningUserManager) {
  struct Case {
    const char* what;
    V args;
    std::function<void()> arrange;
    std::string err;
  };
  std::optional<testkit::UnixListener> stale;
  const Case cases[] = {
      {"system manager", {"show-environment"}, [] {},
       "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
       "Failed to connect to bus: Host is down\n"},
      {"no socket", {"--user", "show-environment"}, [&] { fs::remove(box_.runtime / "systemd/private"); },
       "Failed to connect to bus: No such file or directory\n"},
      {"stale socket", {"--user", "show-environment"},
       [&] {
         stale.emplace(box_.runtime / "systemd/private");
         stale->abandon();
       },
       "Failed to connect to bus: Connection refused\n"},
  };
  size_t before = mgr_.calls().size();
  for (const auto& c : cases) {
    c.arrange();
    auto r = ctl(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  // Every call is logged, even those that reach no manager.
  auto calls = mgr_.calls();
  ASSERT_EQ(calls.size(), before + 3);
  EXPECT_EQ(calls.back().argv, (V{(box_.bin / "systemctl").string(), "--user", "show-environment"}));
}

TEST_F(StandIn, ShowPrintsPropertiesWithTheManagersDefaults) {
  mgr_.unit("nexil.service", {{"KillMode", "process"}, {"ExecStart", "/bin/true"}});
  auto r = ctl({"--user", "show", "nexil.service", "-p", "LoadState", "-p", "KillMode,ActiveState", "-p", "Nope"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "KillMode=process\nLoadState=loaded\nActiveState=inactive\n");
  r = ctl({"--user", "show", "ghost", "-p", "LoadState", "--value"});
  EXPECT_EQ(r.out, "not-found\n");
  r = ctl({"--user", "start", "ghost.service"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "Failed to start ghost.service: Unit ghost.service not found.\n");
}

TEST_F(StandIn, StartRunsExecStartWithTheManagersEnvironment) {
  mgr_.setEnvironment({{"PATH", "/usr/bin:/bin"}, {"GREETING", "hello there"}});
  mgr_.unit("demo.service", {{"ExecStart", "sleep 30"}, {"KillMode", "process"}});
  ASSERT_EQ(ctl({"--user", "start", "demo.service"}).status, 0);
  EXPECT_EQ(prop("demo.service", "ActiveState"), "active");
  EXPECT_EQ(prop("demo.service", "SubState"), "running");
  EXPECT_EQ(prop("demo.service", "Result"), "success");
  long pid = std::atol(prop("demo.service", "MainPID").c_str());
  ASSERT_TRUE(alive(pid));
  EXPECT_EQ(testkit::read_file("/proc/" + std::to_string(pid) + "/comm"), "sleep\n");
  std::string id = prop("demo.service", "InvocationID");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(environOf(pid),
            (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"GREETING", "hello there"}, {"INVOCATION_ID", id}}));

  // Starting a running unit leaves it be; restarting replaces the process.
  ASSERT_EQ(ctl({"--user", "start", "demo"}).status, 0);
  EXPECT_EQ(std::atol(prop("demo.service", "MainPID").c_str()), pid);
  ASSERT_EQ(ctl({"--user", "restart", "demo.service"}).status, 0);
  long second = std::atol(prop("demo.service", "MainPID").c_str());
  EXPECT_NE(second, pid);
  EXPECT_TRUE(alive(second));
  EXPECT_NE(prop("demo.service", "InvocationID"), id);
  EXPECT_FALSE(alive(pid) && testkit::read_file("/proc/" + std::to_string(pid) + "/comm") == "sleep\n");

  ASSERT_EQ(ctl({"--user", "stop", "demo.service"}).status, 0);
  EXPECT_EQ(prop("demo.service", "ActiveState"), "inactive");
  EXPECT_EQ(prop("demo.service", "Result"), "success");
  EXPECT_EQ(prop("demo.service", "MainPID"), "0");
}

TEST_F(StandIn, AMainProcessThatFailsLeavesTheUnitFailed) {
  mgr_.unit("bad.service", {{"ExecStart", "/bin/sh -c \"echo going; exit 3\""}});
  ASSERT_EQ(ctl({"--user", "start", "bad.service"}).status, 0);
  ASSERT_TRUE(becomes("bad.service", "failed"));
  EXPECT_EQ(prop("bad.service", "Result"), "exit-code");
  EXPECT_EQ(prop("bad.service", "ExecMainStatus"), "3");
  EXPECT_EQ(prop("bad.service", "MainPID"), "0");
  EXPECT_EQ(mgr_.journal("bad.service"), "going\n");
  EXPECT_EQ(ctl({"--user", "reset-failed", "bad.service"}).status, 0);
  EXPECT_EQ(prop("bad.service", "ActiveState"), "inactive");
}

TEST_F(StandIn, NoBlockReturnsBeforeTheJobIsDone) {
  mgr_.unit("demo.service", {{"ExecStart", "/bin/sleep 30"}, {"KillMode", "process"}});
  ASSERT_EQ(ctl({"--user", "start", "demo.service"}).status, 0);
  long pid = std::atol(prop("demo.service", "MainPID").c_str());
  ASSERT_EQ(ctl({"--user", "restart", "--no-block", "demo.service"}).status, 0);
  for (int i = 0; i < 250 && std::atol(prop("demo.service", "MainPID").c_str()) == pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(becomes("demo.service", "active"));
  EXPECT_NE(std::atol(prop("demo.service", "MainPID").c_str()), pid);
}

TEST_F(StandIn, AnyVerbCanBeScripted) {
  mgr_.unit("demo.service", {{"ExecStart", "/bin/sleep 30"}});
  mgr_.script("restart", {.exit_code = 1, .out = "out\n", .err = "Job failed.\n"});
  auto r = ctl({"--user", "restart", "demo.service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "Job failed.\n");
  EXPECT_EQ(prop("demo.service", "MainPID"), "");  // failed without acting

  mgr_.script("show-environment", {.hang = true});
  r = ctl({"--user", "show-environment"}, {.timeout = std::chrono::milliseconds(500)});
  EXPECT_TRUE(r.timed_out);

  mgr_.setEnvironment({{"A", "1"}});
  mgr_.script("show-environment", {.delay_ms = 300});
  auto t0 = std::chrono::steady_clock::now();
  r = ctl({"--user", "show-environment"});
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(r.out, "A=1\n");
}

}  // namespace
