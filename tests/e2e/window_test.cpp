// The shell's separate windows as a user opens them: nexil becomes the
// window (same process, named nexil-shell) in the owning shell's
// environment, a launch under way keeps a second one out, and --toggle and
// the hub item reach the window that is open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "base/hooks.h"
#include "base/proc.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

Map environOf(pid_t pid) {
  Map env;
  for (const auto& kv : testkit::split_nul(testkit::read_file("/proc/" + std::to_string(pid) + "/environ"))) {
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

std::string commOf(pid_t pid) {
  std::string comm;
  try {
    comm = testkit::read_file("/proc/" + std::to_string(pid) + "/comm");
  } catch (...) {
    return "";
  }
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// The 22nd field of the process's stat line.
std::string startOf(pid_t pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::string rest = stat.substr(stat.rfind(") ") + 2);
  return testkit::words(rest).at(19);
}

std::string sha256Prefix(const std::string& text) {
  base::proc::Spec spec;
  spec.path = "/usr/bin/sha256sum";
  spec.argv = {"sha256sum"};
  spec.in = base::proc::Input::Text;
  spec.in_text = text;
  auto r = base::proc::Run(spec);
  EXPECT_TRUE(r.exited && r.code == 0) << "coreutils sha256sum is needed: " << r.error;
  return r.out.substr(0, 24);
}

template <typename F>
bool within(std::chrono::milliseconds limit, F done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A window command started in the background, which becomes the window.
struct Window {
  pid_t pid = -1;
  fs::path out, err;
  Window() = default;
  Window(Window&& o) noexcept : pid(o.pid), out(o.out), err(o.err) { o.pid = -1; }
  ~Window() { end(); }
  // Reaps it once it has ended, so that it is gone rather than a zombie.
  bool reaped(std::chrono::milliseconds limit) {
    return within(limit, [&] {
      if (pid <= 0) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
      return pid <= 0;
    });
  }
  void end() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string output() const { return fs::exists(out) ? testkit::read_file(out) : ""; }
};

class Windows : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    fakeqs::niriSession(box_);
    payload_ = box_.config / "quickshell/nexil";
    for (const char* f : {"shell.qml", "settings.qml", "welcome.qml", "killDialog.qml"}) {
      testkit::write_file(payload_ / f, "");
    }
    payload_ = fs::canonical(payload_);
    nexil_ = fs::canonical(testkit::bin_dir() / "nexil").string();
    box_.fake("pkg-config").answer({.exit_code = 1});
  }

  // The main shell, started with service variables and a settings override
  // of its own that no window may inherit.
  void startOwner(const fakeqs::Modes& modes = {}) {
    Map saved = box_.env;
    fakeqs::setModes(box_.env, modes);
    box_.env["INVOCATION_ID"] = "0123456789abcdef";
    box_.env["NOTIFY_SOCKET"] = "/run/systemd/notify";
    box_.env["JOURNAL_STREAM"] = "8:12345";
    box_.env["MANAGERPID"] = "1";
    box_.env["QS_SETTINGS_PAGE"] = "owner's page";
    box_.env["OWNER_MARK"] = "from the owner";
    owner_ = std::make_unique<fakeqs::Runtime>(box_, payload_);
    box_.env = saved;
  }

  // `deaf`: started with SIGTERM blocked, which the window inherits across
  // both replacements and so never sees.
  Window start(const V& args, const Map& extra = {}, bool deaf = false) {
    static int serial = 0;
    Window w;
    w.out = box_.root / ("win-out-" + std::to_string(++serial));
    w.err = box_.root / ("win-err-" + std::to_string(serial));
    Map env = box_.env;
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<std::string> all = {nexil_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    w.pid = fork();
    if (w.pid == 0) {
      if (deaf) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
      }
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(w.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(w.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0), dup2(out, 1), dup2(err, 2);
      execve(nexil_.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    return w;
  }

  // A window that came up: its process announced the instance.
  Window open(const V& args, const Map& extra = {}, bool deaf = false) {
    Window w = start(args, extra, deaf);
    EXPECT_TRUE(within(10s, [&] { return w.output().starts_with("ready "); }))
        << testkit::read_file(w.err);
    return w;
  }

  testkit::Result run(const V& args, const Map& extra = {}) {
    testkit::RunOptions opts;
    for (const auto& [k, v] : extra) opts.env[k] = v;
    return box_.run("nexil", args, opts);
  }

  fs::path lockFile(const std::string& qml) const {
    std::string key = (payload_ / qml).string();
    key += '\0';
    key += "wayland-1";
    return box_.runtime / "nexil" / ("window-" + sha256Prefix(key) + ".lock");
  }

  testkit::Sandbox box_;
  fs::path payload_;
  std::string nexil_;
  std::unique_ptr<fakeqs::Runtime> owner_;
};

TEST_F(Windows, ArgumentsEachWordRefuses) {
  startOwner();
  struct Case {
    V args;
    std::string err;
  };
  const Case cases[] = {
      {{"welcome", "--toggle"}, "nexil welcome: unexpected argument: --toggle\n"},
      {{"kill-dialog", "-c", payload_.string()}, "nexil kill-dialog: unexpected argument: -c\n"},
      {{"kill-dialog", "--toggle"}, "nexil kill-dialog: unexpected argument: --toggle\n"},
      {{"settings-window", "-c"}, "nexil settings-window: unexpected argument: -c\n"},
      {{"ferrow-settings-window", "--config"}, "nexil ferrow-settings-window: unexpected argument: --config\n"},
      {{"settings-window", "--toggle", "extra"}, "nexil settings-window: unexpected argument: extra\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  fs::remove(payload_ / "welcome.qml");
  auto missing = run({"welcome", "-c", payload_.string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Could not find welcome.qml in " + payload_.string() + "\n");
  EXPECT_FALSE(fs::exists(box_.runtime / "nexil")) << "no lock before the window file is found";
}

TEST_F(Windows, OpensInTheOwnersEnvironmentThenLeavesItAloneThenTogglesItShut) {
  startOwner();
  Window w = open({"settings-window"}, {{"QS_SETTINGS_SECTION", "caller's section"}});
  // This very process became the window and named itself in the lock file.
  EXPECT_EQ(commOf(w.pid), "nexil-shell");
  EXPECT_EQ(testkit::read_file(lockFile("settings.qml")), std::to_string(w.pid) + " " + startOf(w.pid) + "\n");
  Map env = environOf(w.pid);
  EXPECT_EQ(env["OWNER_MARK"], "from the owner");
  EXPECT_EQ(env["QS_SETTINGS_SECTION"], "caller's section");
  for (const char* gone : {"INVOCATION_ID", "NOTIFY_SOCKET", "JOURNAL_STREAM", "MANAGERPID", "QS_SETTINGS_PAGE"}) {
    EXPECT_FALSE(env.count(gone)) << gone;
  }

  // Open already and nothing to route: nothing happens.
  auto again = run({"ferrow-settings-window"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out + again.err, "");
  EXPECT_EQ(kill(w.pid, 0), 0);

  auto closed = run({"settings-window", "--toggle"});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(closed.out + closed.err, "");
  EXPECT_TRUE(w.reaped(2s));

  // Shut, --toggle opens it.
  Window reopened = open({"settings-window", "--toggle"});
  EXPECT_EQ(commOf(reopened.pid), "nexil-shell");
}

TEST_F(Windows, ToggleKillsAWindowThatIgnoresSIGTERMAfterAboutSixSeconds) {
  startOwner();
  Window w = open({"settings-window"}, {}, true);
  auto begin = std::chrono::steady_clock::now();
  auto r = run({"settings-window", "--toggle"});
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_GE(took, 5800ms);
  EXPECT_LT(took, 9s);
  EXPECT_TRUE(w.reaped(1s));
}

TEST_F(Windows, TheHubItemReachesTheOneOpenWindowAndIsRefusedWithTwo) {
  startOwner();
  Window w = open({"settings-window"});
  owner_->answer_call(2, {.exit_code = 3, .err = "no such item\n"});
  auto routed = run({"settings-window"}, {{"QS_SETTINGS_HUB_ITEM", "wifi"}});
  EXPECT_EQ(routed.status, 0) << routed.err;
  auto failed = run({"settings-window"}, {{"QS_SETTINGS_HUB_ITEM", "bluetooth"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "no such item\nCould not open Hub item in Settings: exit status 3\n");
  // The welcome window has no hub.
  Window welcome = open({"welcome"});
  EXPECT_EQ(run({"welcome"}, {{"QS_SETTINGS_HUB_ITEM", "wifi"}}).status, 0);

  // The window took the calls over the socket it inherited the script of.
  auto calls = owner_->calls();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    V argv(calls[i].argv.begin() + 1, calls[i].argv.end());
    EXPECT_EQ(argv, (V{"ipc", "--pid", std::to_string(w.pid), "call", "settingsWindow", "openHubItem",
                       i == 0 ? "wifi" : "bluetooth"}));
  }

  fakeqs::Runtime second(box_, payload_ / "settings.qml");
  auto two = run({"settings-window"}, {{"QS_SETTINGS_HUB_ITEM", "wifi"}});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, "Multiple Settings windows; cannot route Hub item\n");
  EXPECT_EQ(owner_->calls().size(), 2u);
}

TEST_F(Windows, ASecondLaunchWhileTheFirstIsStartingSaysSo) {
  // The owner's runtime, and so the window's, takes its time to appear.
  startOwner({.appear_delay_ms = 1500});
  Window first = start({"settings-window"});
  fs::path lock = lockFile("settings.qml");
  ASSERT_TRUE(within(5s, [&] { return commOf(first.pid) == "nexil-shell"; }));
  EXPECT_EQ(testkit::read_file(lock), std::to_string(first.pid) + " " + startOf(first.pid) + "\n");
  EXPECT_EQ(first.output(), "");
  auto second = run({"settings-window"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "settings.qml launch already in progress\n");
  EXPECT_TRUE(within(5s, [&] { return first.output().starts_with("ready "); }));
  // Once it is there, a second launch takes the open-window road.
  auto third = run({"settings-window"});
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.out + third.err, "");
}

TEST_F(Windows, ALaunchUnderWayKeepsASecondOneOut) {
  startOwner();
  fs::path lock = lockFile("settings.qml");
  fs::create_directories(lock.parent_path());

  // The first still holds the lock while it reserves.
  {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    auto r = run({"settings-window"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "settings.qml launch already in progress\n");
    ::close(fd);
  }

  // The first has become the runtime, which has not shown up as an
  // instance yet: its reservation names it.
  pid_t first = fork();
  if (first == 0) {
    pause();
    _exit(0);
  }
  std::string reservation = std::to_string(first) + " " + startOf(first) + "\n";
  testkit::write_file(lock, reservation, fs::perms(0600));
  auto r = run({"settings-window", "--toggle"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "settings.qml launch already in progress\n");
  EXPECT_EQ(testkit::read_file(lock), reservation);
  EXPECT_TRUE(owner_->calls().empty());

  // The same pid started at another time, or a first that has gone, is no
  // launch under way.
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  for (std::string stale : {std::to_string(getpid()) + " 1\n", reservation}) {
    testkit::write_file(lock, stale, fs::perms(0600));
    Window w = open({"settings-window"});
    EXPECT_EQ(testkit::read_file(lock), std::to_string(w.pid) + " " + startOf(w.pid) + "\n");
    w.end();
  }

  // A damaged reservation fails the launch and is left for a person to read.
  for (std::string damaged : {"garbage\n", "0 12\n"}) {
    testkit::write_file(lock, damaged, fs::perms(0600));
    auto bad = run({"settings-window"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, std::string("Cannot inspect window launch: ") +
                           (damaged == "0 12\n" ? "invalid reserved PID" : "invalid window reservation") + "\n");
    EXPECT_EQ(testkit::read_file(lock), damaged);
  }
}

TEST_F(Windows, WithoutALiveShellTheWindowGetsAPreparedLaunch) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  fs::path sys = box_.root / "sys-root";
  fs::create_directories(sys);
  box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys.string();
  box_.env["NEXIL_QS_BIN"] = fakeqs::program().string();
  box_.env["INVOCATION_ID"] = "the caller's own";
  testkit::UnixListener display(box_.runtime / "wayland-1");
  Window w = open({"kill-dialog"});
  EXPECT_EQ(commOf(w.pid), "nexil-shell");
  Map env = environOf(w.pid);
  // Prepared as a lifecycle start prepares the shell: the program's own
  // path is handed on; what a service gave the caller is not.
  EXPECT_FALSE(env["NEXIL_CLI"].empty());
  EXPECT_FALSE(env.count("INVOCATION_ID"));
  EXPECT_EQ(env["WAYLAND_DISPLAY"], "wayland-1");

  // A window needs a display.
  w.end();
  box_.env.erase("WAYLAND_DISPLAY");
  auto r = run({"kill-dialog"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil kill-dialog: no Wayland session\n");
}

}  // namespace
