// nexil start, stop, kill, restart and run on the three roads: directly,
// through nexil.service of the stand-in manager, and through a real runit
// service whose run file runs the real `nexil run --session`. The runtime
// is the fake qs, which detaches on -d as the real one does and can make
// its instance appear late or never.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
using Map = std::map<std::string, std::string>;

constexpr std::string_view kAlready = "nexil is already running. Use 'nexil restart' to restart.\n";

template <typename F>
bool within(std::chrono::milliseconds limit, F done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::vector<pid_t> pidsIn(const fs::path& byPid) {
  std::vector<pid_t> out;
  if (!fs::exists(byPid)) return out;
  for (const auto& e : fs::directory_iterator(byPid)) {
    pid_t pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
    if (kill(pid, 0) == 0) out.push_back(pid);
  }
  return out;
}

std::string commOf(pid_t pid) {
  try {
    std::string comm = testkit::read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
  } catch (...) {
    return "";
  }
}

class Lifecycle : public testing::Test {
 protected:
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    fakeqs::noSystemRuntimes(box_);
    fakeqs::niriSession(box_);
    payload_ = box_.config / "quickshell/nexil";
    testkit::write_file(payload_ / "shell.qml", "");
    dir_ = fs::canonical(payload_).string();
    sys_ = box_.root / "sys-root";
    fs::create_directories(sys_);
    fs::create_directories(box_.root / "proc");
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys_.string();
    box_.env["NEXIL_PROC_ROOT"] = (box_.root / "proc").string();
    box_.env["NEXIL_CLI_DELEGATED"] = "1";
    box_.fake("pkg-config").answer({.exit_code = 1});
    nexil_ = fs::canonical(testkit::bin_dir() / "nexil").string();
    // The service launcher: <bin home>/nexil, the built program.
    launcher_ = box_.home / ".local/bin/nexil";
    fs::create_directories(launcher_.parent_path());
    fs::create_symlink(nexil_, launcher_);
    // The runtime: the fake, which detaches on -d, behind a script that
    // logs each start and says when it detaches.
    runtime_ = box_.root / "runtime/qs-launch";
    log_ = box_.root / "runtime-calls";
    testkit::write_file(runtime_,
                        "#!/bin/sh\n"
                        "n=$(ls " + testkit::sh_quote(log_.string()) + " 2>/dev/null | wc -l)\n"
                        "mkdir -p " + testkit::sh_quote(log_.string()) + "\n"
                        "{ printf '%s\\n' \"$0\" \"$@\"; echo \"QS_DEBUG=${QS_DEBUG-unset}\"; "
                        "echo \"QT_LOGGING_RULES=${QT_LOGGING_RULES-unset}\"; } > " + testkit::sh_quote(log_.string()) + "/$n\n"
                        "[ \"$2\" = -d ] && echo detaching\n"
                        "exec " + testkit::sh_quote(fakeqs::program().string()) + " \"$@\"\n",
                        fs::perms(0755));
    box_.env["NEXIL_QS_BIN"] = runtime_.string();
    display_ = std::make_unique<testkit::UnixListener>(box_.runtime / "wayland-1");
  }

  void TearDown() override {
    // Whatever the commands started goes with the test.
    for (pid_t pid : pidsIn(box_.runtime / "quickshell/by-pid")) kill(pid, SIGKILL);
  }

  using RunEnv = std::map<std::string, std::optional<std::string>>;
  Result nexil(const V& args, const RunEnv& env = {}) { return box_.run("nexil", args, {.env = env}); }

  std::vector<pid_t> running(const std::string& display = "wayland-1") const {
    std::vector<pid_t> out;
    for (pid_t pid : pidsIn(box_.runtime / "quickshell/by-pid")) {
      if (commOf(pid) != "qs") continue;
      std::string environ = testkit::read_file("/proc/" + std::to_string(pid) + "/environ");
      for (const auto& kv : testkit::split_nul(environ)) {
        if (kv == "WAYLAND_DISPLAY=" + display) out.push_back(pid);
      }
    }
    return out;
  }

  // The logged starts of the runtime launcher (not the version checks of
  // the launch), each its argv and two variables.
  std::vector<V> calls() const {
    std::vector<V> out;
    for (int n = 0; fs::exists(log_ / std::to_string(n)); ++n) {
      V call = testkit::split_lines(testkit::read_file(log_ / std::to_string(n)));
      if (call.size() > 1 && call[1] != "--version") out.push_back(call);
    }
    return out;
  }
  std::string exe() const {
    fs::path bin = box_.runtime / "nexil/bin";
    return (fs::directory_iterator(bin)->path() / "nexil-shell").string();
  }

  // A niri that answers on its socket, for the probes of a supervised start.
  void niriAnswers() {
    niri_ = std::make_unique<testkit::UnixListener>(box_.runtime / "niri.sock");
    box_.env["NIRI_SOCKET"] = niri_->path().string();
    box_.fake("niri").answer({.out = "{}\n"});
  }

  testkit::Sandbox box_;
  fs::path payload_, sys_, launcher_, runtime_, log_;
  std::string dir_, nexil_;
  std::unique_ptr<testkit::UnixListener> display_, niri_;
};

TEST_F(Lifecycle, DirectRoadStartsRestartsAndStops) {
  Result r = nexil({"start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "detaching\nnexil running\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(running().size(), 1u);
  pid_t first = running()[0];
  ASSERT_EQ(calls().size(), 1u);
  V call = calls()[0];
  ASSERT_EQ(call.size(), 7u);
  EXPECT_EQ(V(call.begin(), call.begin() + 6), (V{exe(), "-n", "-d", "-p", dir_, "QS_DEBUG=unset"}));
  // The launch's own logging rules, which a debug run clears.
  EXPECT_NE(call[6], "QT_LOGGING_RULES=");
  // The lock stays behind, empty.
  fs::path locks = box_.runtime / "nexil";
  size_t lockFiles = 0;
  for (const auto& e : fs::directory_iterator(locks)) {
    if (e.path().filename().string().starts_with("lifecycle-")) {
      ++lockFiles;
      EXPECT_EQ(fs::file_size(e.path()), 0u);
      EXPECT_EQ(fs::status(e.path()).permissions(), fs::perms(0600));
    }
  }
  EXPECT_EQ(lockFiles, 1u);

  // Running: start is answered, restart replaces the instance.
  r = nexil({"start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kAlready);
  EXPECT_EQ(calls().size(), 1u);
  r = nexil({"restart"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "detaching\nnexil running\n");
  ASSERT_EQ(running().size(), 1u);
  EXPECT_NE(running()[0], first);

  // Quiet: no running line, and the runtime's output joins our errors.
  r = nexil({"restart", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "detaching\n");

  for (const char* word : {"stop", "kill"}) {
    r = nexil({"start"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = nexil({word});
    EXPECT_EQ(r.status, 0) << word << r.err;
    EXPECT_EQ(r.out + r.err, "") << word;
    EXPECT_TRUE(running().empty()) << word;
  }
  // Nothing to stop is no error either.
  r = nexil({"stop"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(Lifecycle, WithoutADisplayOnlyANeedlessStopSucceeds) {
  RunEnv noDisplay = {{"WAYLAND_DISPLAY", std::nullopt}};
  const std::string refusal =
      ": no Wayland session (or Jay privileged socket); use nexil service for administrative control\n";
  Result r = nexil({"stop"}, noDisplay);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = nexil({"start"}, noDisplay);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil start" + refusal);

  // An instance on any display is something a stop cannot reach here.
  fakeqs::Runtime qs(box_, payload_, {.display = "wayland-9"});
  r = nexil({"kill"}, noDisplay);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil kill" + refusal);
}

TEST_F(Lifecycle, ForegroundRunBecomesTheRuntimeWithDebug) {
  // run --daemon --debug is a foreground run: this process becomes the
  // runtime, by its link's name, with the debug variables set.
  std::string out = (box_.root / "run-out").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<std::string> envText;
    for (const auto& [k, v] : box_.env) envText.push_back(k + "=" + v);
    std::vector<std::string> args = {nexil_, "run", "--daemon", "--debug"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(nexil_.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  bool up = within(10s, [&] { return running() == std::vector<pid_t>{pid}; });
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(up) << testkit::read_file(out);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0], (V{exe(), "-n", "-p", dir_, "QS_DEBUG=1", "QT_LOGGING_RULES="}));
}

TEST_F(Lifecycle, OneOperationAtATimePerDirectoryAndDisplay) {
  // The first restart waits for a runtime that comes up late.
  testkit::UnixListener second(box_.runtime / "wayland-2");
  auto first = std::async(std::launch::async, [&] { return nexil({"restart"}, {{"FAKEQS_APPEAR_DELAY_MS", "2000"}}); });
  ASSERT_TRUE(within(5s, [&] { return calls().size() == 1; }));
  auto t0 = std::chrono::steady_clock::now();
  Result r = nexil({"restart"});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil restart: another lifecycle operation is in progress\n");
  // Another display goes ahead meanwhile.
  r = nexil({"restart"}, {{"WAYLAND_DISPLAY", "wayland-2"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "detaching\nnexil running\n");
  EXPECT_EQ(running("wayland-2").size(), 1u);
  Result held = first.get();
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, "detaching\nnexil running\n");
  EXPECT_EQ(running("wayland-1").size(), 1u);
}

TEST_F(Lifecycle, ARuntimeThatNeverAppearsRunsOutTheWait) {
  auto t0 = std::chrono::steady_clock::now();
  Result r = nexil({"start"}, {{"FAKEQS_NEVER_APPEAR", "1"}});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "detaching\n");
  EXPECT_EQ(r.err, "nexil start: timed out waiting for the selected shell\n");
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 15s);
}

TEST_F(Lifecycle, TheVersionNoticeAndAMissingRuntime) {
  testkit::write_file(payload_ / "VERSION", "2.0.0 extra\n");
  testkit::write_file(box_.config / "nexil/version.json", R"({"version": "1.9.0"})");
  Result r = nexil({"start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "WARNING: code version (2.0.0) differs from installed version (1.9.0); run nexil update\n");
  EXPECT_EQ(r.out, "detaching\nnexil running\n");
  r = nexil({"stop"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same version says nothing.
  testkit::write_file(payload_ / "VERSION", "1.9.0\n");
  r = nexil({"start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = nexil({"stop"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = nexil({"start"}, {{"NEXIL_QS_BIN", std::nullopt}, {"PATH", box_.bin.string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil start: qs not found\n");
}

// 200,000 levels of arrays or of objects in the version record (a 1 MiB
// file at most): far past what Go's decoder takes, so the record does not
// decode and the commands go on as without one; a running shell can
// still be stopped.
TEST_F(Lifecycle, ARecordNestedTooDeepIsNoRecord) {
  const std::string arrays = std::string(200000, '[') + std::string(200000, ']');
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(200000, '}');
  for (const std::string* deep : std::initializer_list<const std::string*>{&arrays, &objects}) {
    SCOPED_TRACE(deep == &arrays ? "arrays" : "objects");
    testkit::write_file(box_.config / "nexil/version.json", *deep);
    Result r = nexil({"start"});
    ASSERT_EQ(r.status, 0) << r.signal << r.err;
    EXPECT_EQ(r.out, "detaching\nnexil running\n");
    ASSERT_EQ(running().size(), 1u);
    for (const V& args : {V{"status"}, V{"status", "--json"}, V{"service", "install"}}) {
      r = nexil(args);
      EXPECT_EQ(r.signal, 0) << testing::PrintToString(args);
      EXPECT_GE(r.status, 0) << testing::PrintToString(args) << r.err;
    }
    r = nexil({"restart"});
    ASSERT_EQ(r.status, 0) << r.signal << r.err;
    ASSERT_EQ(running().size(), 1u);
    r = nexil({"stop"});
    EXPECT_EQ(r.status, 0) << r.signal << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(running().empty());
  }
}

// nexil.service of the stand-in manager, its main process the real
// `nexil run --session`.
class LifecycleService : public Lifecycle {
 protected:
  void SetUp() override {
    Lifecycle::SetUp();
    if (IsSkipped()) return;
    niriAnswers();
    mgr_.emplace(box_);
    mgr_->setEnvironment(box_.env);
    // The payload's unit template, and niri's unit as a package installs it.
    testkit::write_file(payload_ / "assets/systemd/nexil.service",
                        testkit::read_file(testkit::fixture("shell/assets/systemd/nexil.service")));
    fs::path niri = box_.root / "usr/lib/systemd/user/niri.service";
    testkit::write_file(niri, "[Unit]\n");
    mgr_->unit("niri.service", {{"LoadState", "loaded"}, {"FragmentPath", niri.string()}});
  }
  // The unit as this installation writes it, wired into niri's, and loaded.
  void install() {
    fs::path dir = box_.config / "systemd/user";
    std::string text = testkit::read_file(payload_ / "assets/systemd/nexil.service");
    for (size_t at; (at = text.find("/usr/bin/nexil")) != std::string::npos;) {
      text.replace(at, 14, launcher_.string());
    }
    testkit::write_file(dir / "nexil.service", text);
    fs::create_directories(dir / "niri.service.wants");
    fs::create_symlink(dir / "nexil.service", dir / "niri.service.wants/nexil.service");
    Result r = box_.run((box_.bin / "systemctl").string(), {"--user", "daemon-reload"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(mgr_->property("nexil.service", "LoadState"), "loaded");
  }
  void unit(fakesystemctl::Properties extra) {
    fakesystemctl::Properties props = {{"ExecStart", launcher_.string() + " run --session"}, {"KillMode", "process"}};
    props.insert(props.end(), extra.begin(), extra.end());
    mgr_->unit("nexil.service", props);
  }
  std::vector<std::string> verbs() const {
    std::vector<std::string> out;
    for (const auto& c : mgr_->calls()) {
      if (c.argv.size() > 2) out.push_back(c.argv[2]);
    }
    return out;
  }
  std::optional<fakesystemctl::Manager> mgr_;
};

TEST_F(LifecycleService, TheWantedUnitStartsRestartsAndStopsTheShell) {
  install();
  // Restart with nothing running starts it.
  Result r = nexil({"restart"});
  ASSERT_EQ(r.status, 0) << r.err << mgr_->journal("nexil.service");
  EXPECT_EQ(r.out, "nexil service running\n");
  pid_t main = static_cast<pid_t>(std::stol(mgr_->property("nexil.service", "MainPID")));
  EXPECT_EQ(running(), std::vector<pid_t>{main});
  V v = verbs();
  EXPECT_NE(std::find(v.begin(), v.end(), "reset-failed"), v.end());

  r = nexil({"start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kAlready);

  // A foreground run beside the unit that owns the shell is refused.
  r = nexil({"run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil run: nexil is supervised; stop it before a manual foreground run\n");

  r = nexil({"restart", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(running().size(), 1u);
  EXPECT_NE(running()[0], main);

  r = nexil({"stop"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(running().empty());
  EXPECT_EQ(mgr_->property("nexil.service", "MainPID").find_first_not_of("0"), std::string::npos);
  // No runtime was started directly.
  EXPECT_TRUE(calls().size() == 2u) << calls().size();
}

TEST_F(LifecycleService, AnIdleOrUnwantedUnitLeavesTheDirectRoad) {
  // Loaded, wanted by no compositor, inactive, not jay: direct.
  unit({});
  Result r = nexil({"start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "detaching\nnexil running\n");
  EXPECT_EQ(mgr_->property("nexil.service", "MainPID").find_first_not_of("0"), std::string::npos);
  r = nexil({"stop"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Wanted but idle: a foreground run goes ahead directly.
  unit({{"WantedBy", "umbriel.service niri.service"}});
  std::string out = (box_.root / "run-out").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<std::string> envText;
    for (const auto& [k, v] : box_.env) envText.push_back(k + "=" + v);
    std::vector<std::string> args = {nexil_, "run"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(nexil_.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  bool up = within(10s, [&] { return running() == std::vector<pid_t>{pid}; });
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(up) << testkit::read_file(out);
  EXPECT_EQ(mgr_->property("nexil.service", "MainPID").find_first_not_of("0"), std::string::npos);
}

TEST_F(LifecycleService, AServiceRunningAnotherShellIsNotTouched) {
  fs::path other = box_.root / "other-shell";
  testkit::write_file(other / "shell.qml", "");
  fakeqs::Runtime theirs(box_, other);
  unit({{"WantedBy", "niri.service"}, {"ActiveState", "active"}, {"MainPID", std::to_string(theirs.pid())}});
  for (const char* word : {"start", "restart", "stop"}) {
    Result r = nexil({word});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err, std::string("nexil ") + word +
                         ": service owns a different or not yet indexed shell; refusing to change it\n");
  }
  EXPECT_EQ(kill(theirs.pid(), 0), 0);

  // A manager of another display that runs this very shell cannot be told
  // apart from ours.
  fakeqs::Runtime ours(box_, payload_);
  Map elsewhere = box_.env;
  elsewhere["WAYLAND_DISPLAY"] = "wayland-5";
  mgr_->setEnvironment(elsewhere);
  unit({{"ActiveState", "active"}, {"MainPID", std::to_string(ours.pid())}});
  Result r = nexil({"restart"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil restart: cannot establish service session ownership\n");
}

TEST_F(LifecycleService, AStopWithoutADisplayAndNothingRunningAsksNoOne) {
  unit({{"WantedBy", "niri.service"}});
  Result r = nexil({"stop"}, {{"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  V v = verbs();
  EXPECT_EQ(std::find(v.begin(), v.end(), "stop"), v.end());
}

// A real runit service: runsv on <config>/service/nexil, whose run file
// runs the launcher's `run --session`.
class LifecycleRunit : public Lifecycle {
 protected:
  void SetUp() override {
    Lifecycle::SetUp();
    if (IsSkipped()) return;
    niriAnswers();
    service_ = box_.config / "service/nexil";
    fs::create_directories(service_);
    testkit::write_file(service_ / "run", "#!/bin/sh\nexec '" + launcher_.string() + "' run --session\n",
                        fs::perms(0755));
    // Down until a command starts it.
    testkit::write_file(service_ / "down", "");
  }
  void TearDown() override {
    if (runsv_ > 0) {
      kill(runsv_, SIGTERM);
      if (!within(3s, [&] { return waitpid(runsv_, nullptr, WNOHANG) == runsv_; })) {
        kill(runsv_, SIGKILL);
        waitpid(runsv_, nullptr, 0);
      }
    }
    Lifecycle::TearDown();
  }
  // runsv with the session's environment, as a user's supervisor has it.
  void supervise(Map env) {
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
    ASSERT_TRUE(within(5s, [&] { return fs::exists(service_ / "supervise/ok"); }));
  }
  int mainPID() {
    Result r = box_.run("/usr/bin/sv", {"status", service_.string()});
    auto at = r.out.find("(pid ");
    if (at == std::string::npos) return 0;
    return std::stoi(r.out.substr(at + 5));
  }
  fs::path service_;
  pid_t runsv_ = -1;
};

TEST_F(LifecycleRunit, TheServiceStartsRestartsAndStopsTheShell) {
  supervise(box_.env);
  Result r = nexil({"start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "nexil runit service running\n");
  int first = mainPID();
  EXPECT_EQ(running(), std::vector<pid_t>{first});

  r = nexil({"start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kAlready);
  r = nexil({"run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil run: nexil is supervised; stop it before a manual foreground run\n");

  r = nexil({"restart"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "nexil runit service running\n");
  EXPECT_NE(mainPID(), first);
  EXPECT_EQ(running(), std::vector<pid_t>{mainPID()});

  r = nexil({"stop"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(running().empty());
  EXPECT_EQ(mainPID(), 0);
  // Every start went through the service: nothing was detached.
  for (const V& call : calls()) EXPECT_EQ(call[2], "-p") << call[1];
}

TEST_F(LifecycleRunit, AServiceOfAnotherSessionOrAnUnindexedShell) {
  // Another display: not ours, the start takes the direct road.
  Map elsewhere = box_.env;
  elsewhere["WAYLAND_DISPLAY"] = "wayland-4";
  supervise(elsewhere);
  Result r = nexil({"start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "detaching\nnexil running\n");
  EXPECT_EQ(mainPID(), 0);
  ASSERT_EQ(nexil({"stop"}).status, 0);

  // Ours, but what it runs is no instance of the shell.
  TearDown();
  runsv_ = -1;
  Map sleeper = box_.env;
  fs::path idle = box_.root / "idle-runtime";
  testkit::write_file(idle, "#!/bin/sh\nexec sleep 60\n", fs::perms(0755));
  sleeper["NEXIL_QS_BIN"] = idle.string();
  fs::remove(service_ / "down");
  supervise(sleeper);
  ASSERT_TRUE(within(5s, [&] { return mainPID() > 0; }));
  for (const char* word : {"start", "restart", "stop"}) {
    r = nexil({word});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err,
              std::string("nexil ") + word + ": runit owns a different or not yet indexed shell; refusing to change it\n");
  }
}

TEST_F(LifecycleRunit, AChildThatChangesDuringAStopIsLeftAlone) {
  // sv answers with the instance first, then with another process.
  fakeqs::Runtime qs(box_, payload_);
  std::string dir = service_.string();
  box_.fake("sv")
      .answer_call(1, {.out = "run: " + dir + ": (pid " + std::to_string(qs.pid()) + ") 5s\n", .read_stdin = false})
      .answer({.out = "run: " + dir + ": (pid 1) 1s\n", .read_stdin = false});
  Result r = nexil({"stop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil stop: runit child changed during stop\n");
  EXPECT_EQ(kill(qs.pid(), 0), 0);
}

}  // namespace
