/*
 * Tests the verdict on a shell's log, the checks on unit properties, the command's arguments and
 * the update policy. The first two work on made-up values alone, without processes or real
 * waiting. The last two use a sandbox: the command finds no supervisor in it, while the policy
 * meets a scripted manager that is later silenced and then removed to reach runit. Most
 * expectations sit in tables whose rows are named in the failure message.
 */
#include "nexil/session/restart_verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Each case is a run of polls on one state: the time since the first, the
// instance, the log it read and the code and detail the poll must give.
struct Poll {
  std::chrono::milliseconds at;
  std::string instance;
  std::string log;
  int code;
  // Verdicts 0 and 2 carry no text, so only rows that expect a failure fill this in.
  std::string detail = "";
};

TEST(RestartState, ObserveTable) {
  // Each log extends the one before, as a real one grows between polls, because observe is given
  // the whole output each time.
  const std::string loaded = "qs: starting\nConfiguration Loaded\n";
  const std::string pending = loaded + "[Plugins] family bar loading\n";
  const std::string done = pending + "[Plugins] family bar loaded\n";
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += (i == 3 ? "Failed to load configuration at line " : "line ") + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    // Two rows worth tracing: instance b is first seen loaded at 10 s, so 24 s is one second short
    // and 25 s verifies. Where a family was pending at 10 s, the settle time starts at 16 s, so 30
    // s is still undecided and 31 s verifies.
    std::vector<Poll> polls;
  } cases[] = {
      {"nothing printed yet", {{0ms, "a", "", 2}, {20s, "a", "qs: starting\n", 2}}},
      {"configuration without families settles in 15 s",
       {{0ms, "a", loaded, 2}, {14999ms, "a", loaded, 2}, {15s, "a", loaded, 0}}},
      {"a new instance starts the settle time again",
       {{0ms, "a", loaded, 2}, {10s, "b", loaded, 2}, {24s, "b", loaded, 2}, {25s, "b", loaded, 0}}},
      {"a pending family waits past the settle time",
       {{0ms, "a", pending, 2}, {20s, "a", pending, 2}, {40s, "a", pending, 2}}},
      {"a family that loads verifies at once", {{0ms, "a", pending, 2}, {500ms, "a", done, 0}}},
      {"a loaded family verifies on the first poll", {{0ms, "a", done, 0}}},
      {"a pending family clears the settle time",
       {{0ms, "a", loaded, 2}, {10s, "a", pending, 2}, {16s, "a", pending + "Configuration Loaded\n", 2},
        {30s, "a", pending + "Configuration Loaded\n", 2}, {31s, "a", pending + "Configuration Loaded\n", 0}}},
      {"a reload after the families settles again", {{0ms, "a", done + "Configuration Loaded\n", 2}}},
      {"a loading line ends what the last family finished", {{0ms, "a", done + "[Plugins] family baz loading\n", 2}}},
      {"colour codes are not part of the text",
       {{0ms, "a", "\x1b[32mConfiguration \x1b[1;33mLoaded\x1b[0m\n\x1b[0m[Plugins] family bar\x1b[0m loaded\n", 0}}},
      {"a loaded word must end there",
       {{0ms, "a", loaded + "[Plugins] family bar loaded.\n", 2}, {15s, "a", loaded + "[Plugins] family bar loaded.\n", 0}}},
      {"a family loaded without a configuration line", {{0ms, "a", "[Plugins] family bar loaded (3 plugins)", 0}}},
      {"configuration failed: that line and five after it", {{0ms, "a", ten, 1, "Failed to load configuration at line 3\nline 4\nline 5\nline 6\nline 7\nline 8"}}},
      {"configuration failure near the end", {{0ms, "a", "Configuration Loaded\n  Failed to load configuration  \n", 1, "Failed to load configuration"}}},
      {"a family failed on line 2: lines 1 and 2",
       {{0ms, "a", "Configuration Loaded\n[Plugins] family bar failed to load: no such file\nline 3\n", 1,
         "Configuration Loaded\n[Plugins] family bar failed to load: no such file"}}},
      {"a family failed: three lines before it",
       {{0ms, "a", "one\ntwo\nthree\nfour\n\x1b[31m[Plugins] family bar failed to load\x1b[0m\nsix\n", 1,
         "two\nthree\nfour\n[Plugins] family bar failed to load"}}},
      {"a failure after the families loaded still fails",
       {{0ms, "a", done + "[Plugins] family qux failed to load:reason\n", 1,
         "Configuration Loaded\n[Plugins] family bar loading\n[Plugins] family bar loaded\n"
         "[Plugins] family qux failed to load:reason"}}},
  };
  // The times are invented and passed in, so 40 s of polling costs nothing. Only their differences
  // matter to the verdict.
  const Clock::time_point t0 = Clock::time_point() + 1000h;
  for (const auto& c : cases) {
    // One state lasts for all polls of a case, since the settle time is remembered between them,
    // and is new for the next case.
    restartState state;
    for (size_t i = 0; i < c.polls.size(); ++i) {
      const Poll& p = c.polls[i];
      Verdict v = state.observe(t0 + p.at, p.instance, p.log);
      EXPECT_EQ(v.code, p.code) << c.what << ", poll " << i + 1;
      EXPECT_EQ(v.detail, p.detail) << c.what << ", poll " << i + 1;
      // The instance is noted before the log is scanned, so it must be right even when a failure
      // ends the scan early.
      EXPECT_EQ(state.invocation, p.instance) << c.what;
    }
  }
}

TEST(RestartInvocation, ValidIdsAndActiveInvocations) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // `current` is the id that the properties yield, empty when it is malformed; `active` is the
  // answer for the valid id above. A row with a good id can still be inactive, through its state
  // or its main pid.
  struct Case {
    Properties props;
    std::string current;
    bool active;
  } cases[] = {
      {{{"InvocationID", id}, {"ActiveState", "active"}, {"MainPID", "42"}}, id, true},
      {{{"InvocationID", id}, {"ActiveState", "activating"}, {"MainPID", "42"}}, id, false},
      {{{"InvocationID", id}, {"ActiveState", "active"}, {"MainPID", "0"}}, id, false},
      {{{"InvocationID", id}, {"ActiveState", "active"}, {"MainPID", "x"}}, id, false},
      {{{"InvocationID", std::string(32, '0')}, {"ActiveState", "active"}, {"MainPID", "42"}}, "", false},
      {{{"InvocationID", "0123456789ABCDEF0123456789ABCDEF"}, {"ActiveState", "active"}, {"MainPID", "42"}}, "", false},
      {{{"InvocationID", id + "0"}, {"ActiveState", "active"}, {"MainPID", "42"}}, "", false},
      {{{"ActiveState", "active"}, {"MainPID", "42"}}, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(currentInvocation(c.props), c.current) << testing::PrintToString(c.props);
    EXPECT_EQ(activeInvocation(c.props, id), c.active) << testing::PrintToString(c.props);
  }
  // Both sides are empty here and would compare equal, yet no id must never count as an active
  // invocation.
  EXPECT_FALSE(activeInvocation({{"InvocationID", ""}, {"ActiveState", "active"}, {"MainPID", "42"}}, ""));
}

// The command's arguments, with nothing there to restart: a valid limit
// gets as far as finding no supervisor and answers 2 without a word.
TEST(RestartVerifyCommand, ArgumentTable) {
  testkit::Sandbox box;
  // The three directories lie in the sandbox, so no supervisor of the machine running the test can
  // be found and restarted.
  Env env = NewEnv({"HOME=" + box.home.string(), "XDG_RUNTIME_DIR=" + box.runtime.string(),
                    "XDG_CONFIG_HOME=" + box.config.string()});
  // Both kinds of bad value give the same message: 30s, 1.5 and the empty string do not parse,
  // while 0, 301 and -5 parse but lie outside 1 to 300.
  struct Case {
    V args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--probe"}, 0, "restart-verify-v1\n", ""},
      {{"0"}, 2, "", "restart-verify: invalid timeout\n"},
      {{"301"}, 2, "", "restart-verify: invalid timeout\n"},
      {{"1.5"}, 2, "", "restart-verify: invalid timeout\n"},
      {{"-5"}, 2, "", "restart-verify: invalid timeout\n"},
      {{"30s"}, 2, "", "restart-verify: invalid timeout\n"},
      {{""}, 2, "", "restart-verify: invalid timeout\n"},
      {{"--probe", "5"}, 2, "", "restart-verify: expected timeout in seconds\n"},
      {{}, 2, "", "restart-verify: expected timeout in seconds\n"},
      {{"300"}, 2, "", ""},
      {{"1"}, 2, "", ""},
  };
  for (const auto& c : cases) {
    // New writers for each row, so that text from an earlier one cannot satisfy or spoil the
    // comparison.
    base::proc::StringWriter out, err;
    EXPECT_EQ(RestartVerifyCommand(std::nullopt, env, c.args, out, err), c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(out.text(), c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(err.text(), c.err) << testing::PrintToString(c.args);
  }
}

// UpdateRestartPolicy over the stand-in manager, a silent manager and the
// runit service's down marker.
TEST(UpdateRestartPolicy, Table) {
  testkit::Sandbox box;
  // Built on the sandbox, which is declared first and therefore outlives it.
  fakesystemctl::Manager mgr(box);
  testkit::ScopedEnv scoped;
  scoped.set("PATH", box.env["PATH"].c_str());
  // The runtime directory is set here and in the table below, so that the process environment and
  // the Env under test name the same sandbox.
  scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  const V base = {"HOME=" + box.home.string(), "XDG_RUNTIME_DIR=" + box.runtime.string(),
                  "XDG_CONFIG_HOME=" + box.config.string()};
  // Puts a row's own variables before the shared ones. None of the shared ones marks a graphical
  // session, so a row has to add WAYLAND_DISPLAY or NIRI_SOCKET to get past the first check.
  auto with = [&](V extra) {
    extra.insert(extra.end(), base.begin(), base.end());
    return NewEnv(extra);
  };
  const fs::path unitFile = box.config / "systemd/user/nexil.service";
  const fs::path service = box.config / "service/nexil";
  // The rows share one sandbox and build on each other, so their order matters: the manager is
  // masked, then silenced, then removed, and the down marker goes into the service directory that
  // the row before it created.
  struct Case {
    const char* what;
    // Runs just before its row is checked, not while the table is built; otherwise all the
    // arrangements would pile up before the first check.
    std::function<void()> arrange;
    Env env;
    RestartPolicy want;
  } cases[] = {
      {"outside a graphical session", [] {}, with({}), {false, false}},
      {"a loaded unit", [&] { mgr.unit("nexil.service", {{"LoadState", "loaded"}, {"UnitFileState", "enabled"}}); },
       with({"WAYLAND_DISPLAY="}), {true, true}},
      {"a unit not found", [&] { mgr.unit("nexil.service", {{"LoadState", "not-found"}}); },
       with({"NIRI_SOCKET=/run/niri.sock"}), {true, false}},
      {"a masked unit", [&] { mgr.unit("nexil.service", {{"LoadState", "masked"}}); }, with({"WAYLAND_DISPLAY=wayland-1"}),
       {false, false}},
      {"a runtime mask", [&] { mgr.unit("nexil.service", {{"LoadState", "loaded"}, {"UnitFileState", "masked-runtime"}}); },
       with({"WAYLAND_DISPLAY=wayland-1"}), {false, false}},
      {"a unit file linked to /dev/null",
       [&] {
         // The manager reports the unit as loaded, so only the link to /dev/null can lead to the
         // expected answer.
         mgr.unit("nexil.service", {{"LoadState", "loaded"}});
         fs::create_directories(unitFile.parent_path());
         fs::create_symlink("/dev/null", unitFile);
       },
       with({"WAYLAND_DISPLAY=wayland-1"}), {false, false}},
      {"a manager whose socket does not answer",
       [&] {
         // The link has to go first, or the mask check would answer before the manager is asked.
         fs::remove(unitFile);
         // The socket is still there but the probe fails. The shell then counts as managed, though
         // its restart cannot be verified.
         mgr.script("show-environment", {.exit_code = 1});
       },
       with({"WAYLAND_DISPLAY=wayland-1"}), {true, false}},
      {"no manager, a runit service without its supervisor",
       [&] {
         // Without the socket neither the manager nor the check for a silent one applies, which
         // leaves runit.
         fs::remove(box.runtime / "systemd/private");
         fs::create_directories(service);
         // A run script alone is not a running service: with no supervisor the status does not
         // start with "run:", so only `managed` is true.
         testkit::write_file(service / "run", "#!/bin/sh\n", fs::perms(0755));
       },
       with({"WAYLAND_DISPLAY=wayland-1"}), {true, false}},
      {"no manager, a disabled runit service", [&] { testkit::write_file(service / "down", ""); },
       with({"WAYLAND_DISPLAY=wayland-1"}), {false, false}},
  };
  for (const auto& c : cases) {
    c.arrange();
    RestartPolicy got = UpdateRestartPolicy(c.env);
    // The fields are compared one by one, so a failure shows which of the two is wrong.
    EXPECT_EQ(got.managed, c.want.managed) << c.what;
    EXPECT_EQ(got.restart, c.want.restart) << c.what;
  }
}

}  // namespace
}  // namespace nexil::session
