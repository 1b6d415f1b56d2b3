// `nexil cli restart-verify SECONDS` against the stand-in user manager and
// a runit service: the restart is judged by what the new instance printed,
// and nothing is restarted where the result could not be judged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "base/hooks.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

const std::string kOldID = "00112233445566778899aabbccddeeff";

class RestartVerify : public testing::Test {
 protected:
  void SetUp() override {
    mgr_.setEnvironment({{"HOME", box_.home.string()}, {"PATH", "/usr/bin:/bin"}});
    // Each run of the unit prints what `says` holds at its start.
    testkit::write_file(box_.home / "shell.sh", "#!/bin/sh\ncat \"$HOME/says\"\nexec sleep 60\n", fs::perms(0755));
  }

  void unitFile(const std::string& killMode = "process") {
    testkit::write_file(mgr_.unitDir() / "nexil.service", "[Service]\nExecStart=" + (box_.home / "shell.sh").string() +
                                                              "\nKillMode=" + killMode + "\n");
    auto r = mgr_.reload();
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void says(const std::string& text) { testkit::write_file(box_.home / "says", text); }
  // The unit running with a first instance that printed `text`.
  void running(const std::string& text) {
    unitFile();
    says(text);
    auto r = box_.run((box_.bin / "systemctl").string(), {"--user", "start", "nexil.service"});
    ASSERT_EQ(r.status, 0) << r.err;
    old_ = mgr_.property("nexil.service", "InvocationID");
    ASSERT_EQ(old_.size(), 32u);
  }
  Result verify(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"cli", "restart-verify"};
    all.insert(all.end(), args.begin(), args.end());
    return box_.run("nexil", all, opts);
  }
  std::vector<std::string> invocationsRead() const {
    std::vector<std::string> ids;
    for (const auto& c : mgr_.journalctlCalls()) ids.push_back(c.argv.back());
    return ids;
  }
  bool restarted() const {
    for (const auto& v : mgr_.verbs())
      if (v == "restart" || v == "start" || v == "reset-failed") return true;
    return false;
  }

  testkit::Sandbox box_;
  fakesystemctl::Manager mgr_{box_};
  std::string old_;
};

TEST_F(RestartVerify, ARestartWhoseFamiliesLoadedIsVerified) {
  const std::string loaded =
      "Configuration Loaded\n[Plugins] family core loading\n[Plugins] family core loaded (12 plugins)\n";
  running(loaded);
  Result r = verify({"30"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::string now = mgr_.property("nexil.service", "InvocationID");
  EXPECT_NE(now, old_);
  EXPECT_EQ(mgr_.property("nexil.service", "ActiveState"), "active");
  // Only the new invocation's journal was read, as the manager was asked.
  for (const auto& id : invocationsRead()) EXPECT_EQ(id, "_SYSTEMD_INVOCATION_ID=" + now);
  auto calls = mgr_.journalctlCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(V(calls[0].argv.begin() + 1, calls[0].argv.end()),
            (V{"--user", "-u", "nexil.service", "--no-pager", "-o", "cat", "_SYSTEMD_INVOCATION_ID=" + now}));
  bool noBlock = false;
  for (const auto& c : mgr_.calls())
    if (c.argv.size() == 5 && c.argv[2] == "restart") noBlock = c.argv[3] == "--no-block" && c.argv[4] == "nexil.service";
  EXPECT_TRUE(noBlock);
}

TEST_F(RestartVerify, ARestartThatReportsAFailurePrintsItsLines) {
  struct Case {
    const char* what;
    std::string log;
    std::string out;
  } cases[] = {
      {"a family failed",
       "Configuration Loaded\n[Plugins] family core loading\n\x1b[31m[Plugins] family core failed to load: bad\x1b[0m\n"
       "after\n",
       "Configuration Loaded\n[Plugins] family core loading\n[Plugins] family core failed to load: bad\n"},
      {"the configuration failed", "start\nFailed to load configuration\n  at shell.qml:3\n",
       "Failed to load configuration\n  at shell.qml:3\n"},
  };
  for (const auto& c : cases) {
    // The instance before the restart loaded fine; only the new one counts.
    running("Configuration Loaded\n[Plugins] family core loaded\n");
    says(c.log);
    Result r = verify({"30"});
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    // Verification leaves the failed shell as the manager has it.
    EXPECT_EQ(mgr_.property("nexil.service", "ActiveState"), "active") << c.what;
  }
}

// A new instance that printed its configuration but no family yet: a
// family that loads while the verification polls verifies it.
TEST_F(RestartVerify, AFamilyLoadingWhileItPollsIsWaitedFor) {
  running("Configuration Loaded\n[Plugins] family core loaded\n");
  says("Configuration Loaded\n[Plugins] family core loading\n");
  auto run = std::async(std::launch::async, [&] { return verify({"30"}); });
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(run.wait_for(0s), std::future_status::timeout) << run.get().out;
  mgr_.appendJournal("nexil.service", "[Plugins] family core loaded\n");
  Result r = run.get();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A configuration without plugin families counts once it has stayed so for
// 15 s; the clock is the test's, so the settle time passes in the sleeps.
TEST_F(RestartVerify, AConfigurationWithoutFamiliesSettlesOrTimesOut) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  running("Configuration Loaded\n");
  struct Case {
    std::string seconds;
    int status;
  } cases[] = {{"10", 2}, {"30", 0}};
  for (const auto& c : cases) {
    const fs::path sleeps = box_.root / ("sleeps-" + c.seconds);
    Result r = verify({c.seconds}, {.env = {{"NEXIL_TEST_CLOCK", "1700000000"}, {"NEXIL_TEST_SLEEP_LOG", sleeps.string()}}});
    EXPECT_EQ(r.status, c.status) << c.seconds << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "") << c.seconds;
    long slept = 0;
    for (const auto& line : testkit::split_lines(testkit::read_file(sleeps))) {
      EXPECT_LE(std::stol(line), 500) << line;
      slept += std::stol(line);
    }
    if (c.status == 0) EXPECT_GE(slept, 15000);
    else EXPECT_EQ(slept, 10000);
  }
}

TEST_F(RestartVerify, AUnitFailedBeforeIsReportedOnlyForItsNewInvocation) {
  mgr_.unit("nexil.service", {{"ExecStart", "/bin/sh -c \"echo boom; exit 3\""},
                              {"KillMode", "process"},
                              {"ActiveState", "failed"},
                              {"Result", "core-dump"},
                              {"InvocationID", kOldID}});
  // The manager keeps the old failure and takes its time with the job:
  // the restart is queued but starts only when the test says.
  mgr_.script("reset-failed", {.exit_code = 1, .err = "Failed to reset failed state\n"});
  mgr_.script("restart", {.exit_code = 0});
  auto t0 = std::chrono::steady_clock::now();
  auto run = std::async(std::launch::async, [&] { return verify({"30"}); });
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(run.wait_for(0s), std::future_status::timeout) << run.get().out;
  auto started = box_.run((box_.bin / "systemctl").string(), {"--user", "start", "nexil.service"});
  ASSERT_EQ(started.status, 0) << started.err;
  Result r = run.get();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "nexil.service failed to start (result: exit-code)\n");
  EXPECT_NE(mgr_.property("nexil.service", "InvocationID"), kOldID);
}

TEST_F(RestartVerify, NothingIsRestartedWhereItCannotBeJudged) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    testkit::RunOptions opts;
  } cases[] = {
      {"a kill mode other than process", [&] { unitFile("control-group"); }, {}},
      {"no journalctl",
       [&] {
         unitFile();
         fs::remove(box_.bin / "journalctl");
       },
       {.env = {{"PATH", box_.bin.string()}}}},
      {"an active unit without a valid invocation id",
       [&] {
         mgr_.unit("nexil.service", {{"ExecStart", "/bin/sleep 60"},
                                     {"KillMode", "process"},
                                     {"ActiveState", "active"},
                                     {"MainPID", "0"},
                                     {"InvocationID", std::string(32, '0')}});
       },
       {}},
  };
  for (const auto& c : cases) {
    c.arrange();
    Result r = verify({"5"}, c.opts);
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_FALSE(restarted()) << c.what << ": " << testing::PrintToString(mgr_.verbs());
    EXPECT_TRUE(mgr_.journalctlCalls().empty()) << c.what;
  }
}

TEST_F(RestartVerify, TheProbeAndBadArgumentsRestartNothing) {
  running("Configuration Loaded\n");
  const auto before = mgr_.calls().size();
  struct Case {
    V args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--probe"}, 0, "restart-verify-v1\n", ""},
      {{"1.5"}, 2, "", "restart-verify: invalid timeout\n"},
      {{"301"}, 2, "", "restart-verify: invalid timeout\n"},
      {{}, 2, "", "restart-verify: expected timeout in seconds\n"},
      {{"5", "5"}, 2, "", "restart-verify: expected timeout in seconds\n"},
  };
  for (const auto& c : cases) {
    Result r = verify(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
  // Not even asked: the arguments are judged before the manager.
  EXPECT_EQ(mgr_.calls().size(), before);
}

TEST_F(RestartVerify, ARefusedRestartIsSaidAndNotVerified) {
  running("Configuration Loaded\n");
  mgr_.script("restart", {.exit_code = 1, .err = "Failed to restart nexil.service: Access denied\n"});
  Result r = verify({"5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "restart-verify: systemctl --user restart --no-block nexil.service: exit status 1: Failed to restart "
            "nexil.service: Access denied\n");
}

// Without a manager, the runit service: a `down` marker means the user
// turned the shell off, and nothing may start it.
class RunitRestartVerify : public testing::Test {
 protected:
  void SetUp() override {
    service_ = box_.config / "service/nexil";
    const std::string launcher = (box_.home / ".local/bin/nexil").string();
    testkit::write_file(service_ / "run", "#!/bin/sh\nexec '" + launcher + "' run --session\n", fs::perms(0755));
  }
  testkit::Sandbox box_;
  fs::path service_;
};

TEST_F(RunitRestartVerify, ADownMarkerOrADownServiceStartsNothing) {
  auto sv = box_.fake("sv");
  sv.answer({.out = "down: " + service_.string() + ": 12s, normally up\n"});
  // Down without a marker: only asked, never started.
  Result r = box_.run("nexil", {"cli", "restart-verify", "5"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  auto calls = sv.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(V(calls[0].argv.begin() + 1, calls[0].argv.end()), (V{"-w", "30", "status", service_.string()}));

  testkit::write_file(service_ / "down", "");
  sv.answer({.out = "run: " + service_.string() + ": (pid 4242) 12s, normally down\n"});
  r = box_.run("nexil", {"cli", "restart-verify", "5"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(sv.calls().size(), 1u);
}

// A manager whose socket is there but does not answer may still own the
// shell: runit is not tried.
TEST_F(RunitRestartVerify, ASilentManagerKeepsRunitOut) {
  fakesystemctl::Manager mgr(box_);
  mgr.script("show-environment", {.exit_code = 1, .err = "Failed to connect to bus\n"});
  auto sv = box_.fake("sv");
  Result r = box_.run("nexil", {"cli", "restart-verify", "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(sv.calls().empty());
}

// The runit road end to end: runsv supervises the service, whose run file
// runs the real `nexil run --session`, which becomes the fake runtime; the
// verification reads each new instance's log through the runtime's `log`.
class RunitRestartVerifyLive : public testing::Test {
 protected:
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    fakeqs::noSystemRuntimes(box_);
    fakeqs::niriSession(box_);
    testkit::write_file(box_.config / "quickshell/nexil/shell.qml", "");
    fs::create_directories(box_.root / "sys-root");
    fs::create_directories(box_.root / "proc");
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "sys-root").string();
    box_.env["NEXIL_PROC_ROOT"] = (box_.root / "proc").string();
    box_.env["NEXIL_CLI_DELEGATED"] = "1";
    box_.env["NEXIL_QS_BIN"] = fakeqs::program().string();
    box_.fake("pkg-config").answer({.exit_code = 1});
    display_ = std::make_unique<testkit::UnixListener>(box_.runtime / "wayland-1");
    niri_ = std::make_unique<testkit::UnixListener>(box_.runtime / "niri.sock");
    box_.env["NIRI_SOCKET"] = niri_->path().string();
    box_.fake("niri").answer({.out = "{}\n"});
    const fs::path launcher = box_.home / ".local/bin/nexil";
    fs::create_directories(launcher.parent_path());
    fs::create_symlink(fs::canonical(testkit::bin_dir() / "nexil"), launcher);
    service_ = box_.config / "service/nexil";
    testkit::write_file(service_ / "run", "#!/bin/sh\nexec '" + launcher.string() + "' run --session\n",
                        fs::perms(0755));
    log_ = box_.root / "shell-log";
    says("");
  }
  void TearDown() override {
    if (runsv_ > 0) {
      kill(runsv_, SIGTERM);
      auto end = std::chrono::steady_clock::now() + 3s;
      while (waitpid(runsv_, nullptr, WNOHANG) != runsv_) {
        if (std::chrono::steady_clock::now() > end) {
          kill(runsv_, SIGKILL);
          waitpid(runsv_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
    fakeqs::killInstances(box_);
  }
  // What an instance started from now on prints as its log.
  void says(const std::string& text) { testkit::write_file(log_, text); }
  // runsv with the session's environment, as the user's supervisor has it,
  // until the shell it runs is an instance of the runtime.
  void supervise() {
    std::map<std::string, std::string> env = box_.env;
    fakeqs::setModes(env, {.log = log_});
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::string dir = service_.string();
    runsv_ = fork();
    ASSERT_GE(runsv_, 0);
    if (runsv_ == 0) {
      std::vector<char*> argv = {const_cast<char*>("/usr/bin/runsv"), dir.data(), nullptr};
      std::vector<char*> envp;
      for (auto& e : envText) envp.push_back(e.data());
      envp.push_back(nullptr);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      int pid = mainPID();
      auto live = fakeqs::instances(box_);
      if (pid > 0 && std::find(live.begin(), live.end(), pid) != live.end()) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the supervised shell never came up";
  }
  int mainPID() {
    Result r = box_.run("/usr/bin/sv", {"status", service_.string()});
    auto at = r.out.find("(pid ");
    return at == std::string::npos ? 0 : std::stoi(r.out.substr(at + 5));
  }

  testkit::Sandbox box_;
  fs::path service_, log_;
  pid_t runsv_ = -1;
  std::unique_ptr<testkit::UnixListener> display_, niri_;
};

TEST_F(RunitRestartVerifyLive, TheNewInstancesLogDecides) {
  says("Configuration Loaded\n[Plugins] family core loaded (12 plugins)\n");
  supervise();
  struct Case {
    const char* what;
    std::string log;
    int status;
    std::string out;
  } cases[] = {
      {"the families loaded", "Configuration Loaded\n[Plugins] family core loading\n[Plugins] family core loaded\n",
       0, ""},
      {"a family failed",
       "Configuration Loaded\n[Plugins] family core loading\n\x1b[31m[Plugins] family core failed to load: bad\x1b[0m\n"
       "after\n",
       1, "Configuration Loaded\n[Plugins] family core loading\n[Plugins] family core failed to load: bad\n"},
      // The runtime hides debug lines unless the reader's rules ask for
      // every category.
      {"the configuration failed", "start\nFailed to load configuration\nDEBUG qml: shell.qml:3: bad\n", 1,
       "Failed to load configuration\nDEBUG qml: shell.qml:3: bad\n"},
  };
  // Each case restarts the one before's instance, which logged otherwise.
  for (const auto& c : cases) {
    const int before = mainPID();
    says(c.log);
    Result r = box_.run("nexil", {"cli", "restart-verify", "30"});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    // Verified or not, the new instance is left running.
    EXPECT_NE(mainPID(), before) << c.what;
    EXPECT_GT(mainPID(), 0) << c.what;
  }
}

// The log is read again on every poll: a family that loads while the
// verification waits verifies the instance.
TEST_F(RunitRestartVerifyLive, AFamilyLoadingWhileItPollsIsWaitedFor) {
  supervise();
  says("Configuration Loaded\n[Plugins] family core loading\n");
  auto run = std::async(std::launch::async, [&] { return box_.run("nexil", {"cli", "restart-verify", "30"}); });
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(run.wait_for(0s), std::future_status::timeout) << run.get().out;
  testkit::write_file(log_, "Configuration Loaded\n[Plugins] family core loading\n[Plugins] family core loaded\n");
  Result r = run.get();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
