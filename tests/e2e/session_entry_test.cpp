// `nexil run --session` as a service runs it: it must end as the shell
// runtime itself (same process, named nexil-shell) with exactly the
// environment the launch prepared, or exit 1 saying why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "base/hooks.h"
#include "nexil/session/env.h"
#include "nexil/session/launch.h"
#include "nexil/session/systemd.h"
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

Map environOf(pid_t pid) {
  Map env;
  for (const auto& kv : testkit::split_nul(testkit::read_file("/proc/" + std::to_string(pid) + "/environ"))) {
    // Splits at the first '=' only, so an entry A=b=c gives the value b=c. Entries without any '='
    // are dropped.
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
    // The process may be gone, or its entry unreadable; an empty name lets a polling caller simply
    // try again or fail its own comparison.
    return "";
  }
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Retries `done` about every 20ms, then once more after the limit so that a late success still
// counts. The result must be checked by the caller; nothing is reported from here.
template <typename F>
bool within(std::chrono::milliseconds limit, F done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A process started in the background with its output in files.
struct Background {
  pid_t pid = -1;
  fs::path out, err;
  ~Background() { end(); }
  void end() {
    // -1 stands for "nothing started" and makes end() harmless to repeat, as when a test calls it
    // before the destructor does. Without the guard, kill() with -1 would signal every process the
    // user may signal.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    // Reaping the child matters as much as killing it: when end() returns, the process is really
    // gone and not left as a zombie.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Fixture for running the launcher inside a sandbox. start() leaves it in the background under a
// pid the test knows, nexil() waits for it to end, and prepared() works out the environment it
// should have handed to the runtime.
class SessionEntry : public testing::Test {
 protected:
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    fakeqs::noSystemRuntimes(box_);
    fakeqs::niriSession(box_);
    payload_ = box_.config / "quickshell/nexil";
    testkit::write_file(payload_ / "shell.qml", "");
    // An empty directory stands in for the system tree. prepared() names the same one, so the
    // launch and the expected result are worked out from the same files.
    sys_ = box_.root / "sys-root";
    fs::create_directories(sys_);
    fs::create_directories(box_.root / "proc");
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys_.string();
    box_.env["NEXIL_PROC_ROOT"] = (box_.root / "proc").string();
    box_.env["NEXIL_QS_BIN"] = fakeqs::program().string();
    box_.env["NEXIL_CLI_DELEGATED"] = "1";
    // A variable with no meaning to the launch; tests look for it afterwards to see that unrelated
    // entries pass through.
    box_.env["MARK"] = "kept as it is";
    box_.fake("pkg-config").answer({.exit_code = 1});
    // Resolved to its real path because tests compare it literally with the NEXIL_CLI value found
    // in the runtime's environment.
    nexil_ = fs::canonical(testkit::bin_dir() / "nexil").string();
  }

  // nexil run --session with `env` (the sandbox's when empty) as its whole
  // environment, in the background.
  void start(Background& b, const Map& env = {}) {
    // The counter gives every launch its own pair of files, so a second one in the same test
    // cannot be taken as ready from the first one's output.
    static int serial = 0;
    b.out = box_.root / ("out-" + std::to_string(++serial));
    b.err = box_.root / ("err-" + std::to_string(serial));
    std::vector<std::string> envText;
    for (const auto& [k, v] : env.empty() ? box_.env : env) envText.push_back(k + "=" + v);
    std::vector<std::string> args = {nexil_, "run", "--session"};
    std::vector<char*> argv, envp;
    // argv and envp hold pointers into `args` and `envText`, which must not change between here
    // and the execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    b.pid = fork();
    ASSERT_GE(b.pid, 0);
    // Forking directly keeps the pid in the test's hands. execve does not change a pid, so if the
    // launcher execs the runtime in place, b.pid is the runtime's pid as well.
    if (b.pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(b.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(b.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0), dup2(out, 1), dup2(err, 2);
      execve(nexil_.c_str(), argv.data(), envp.data());
      // Reached only if the execve failed; it leaves without running the parent's exit handlers or
      // flushing its buffers.
      _exit(127);
    }
  }

  static bool ready(const Background& b) {
    return fs::exists(b.out) && testkit::read_file(b.out).starts_with("ready ");
  }

  // What the launch makes of `given` for the runtime: computed here by the
  // same steps against the same manager and system tree.
  Map prepared(const Map& given) {
    // These settings change the test program's own environment, since the steps below run in this
    // process; they are undone when `scoped` goes out of scope.
    testkit::ScopedEnv scoped;
    scoped.set("PATH", box_.env["PATH"].c_str());
    scoped.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    scoped.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    std::vector<std::string> entries;
    for (const auto& [k, v] : given) entries.push_back(k + "=" + v);
    nexil::session::Env env = nexil::session::NewEnv(entries);
    nexil::session::Systemd manager(box_.runtime.string());
    std::string dir = fs::canonical(payload_).string();
    nexil::session::HotReload(env, dir);
    nexil::session::Prepare(env, fakeqs::program().string(), dir, nexil_, env.Get("NEXIL_BASH_LAUNCHER"), manager);
    Map out;
    // Cut at the first '=', so a value may contain further ones.
    for (const auto& e : env.List()) out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    return out;
  }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  testkit::Sandbox box_;
  fs::path payload_, sys_;
  std::string nexil_;
};

TEST_F(SessionEntry, BecomesTheRuntimeOnceTheSocketAppearsAndReusesTheLink) {
  Background b;
  auto t0 = std::chrono::steady_clock::now();
  start(b);
  // No socket exists yet, so after three seconds the launcher must still be waiting. The listener
  // created below is what releases it.
  std::this_thread::sleep_for(3s);
  ASSERT_FALSE(ready(b)) << testkit::read_file(b.err);
  testkit::UnixListener display(box_.runtime / "wayland-1");
  ASSERT_TRUE(within(10s, [&] { return ready(b); })) << testkit::read_file(b.err);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);

  // The process started is the runtime now, by its link's name.
  EXPECT_EQ(commOf(b.pid), "nexil-shell");
  // The kernel takes the process name from the file name that was executed, here the link's, while
  // /proc/<pid>/exe points to the program behind the link. Together the two checks show that the
  // runtime was started through the link.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(b.pid) + "/exe"), fs::canonical(fakeqs::program()));
  Map env = environOf(b.pid);
  EXPECT_EQ(env, prepared(box_.env));
  EXPECT_EQ(env["NEXIL_CLI"], nexil_);
  EXPECT_EQ(env["MARK"], "kept as it is");
  EXPECT_EQ(env.count("NEXIL_CLI_DELEGATED"), 0u);
  EXPECT_EQ(testkit::read_file(b.err), "");
  std::string argv = testkit::read_file("/proc/" + std::to_string(b.pid) + "/cmdline");
  fs::path bin = box_.runtime / "nexil/bin";
  // Exactly one entry may lie in the directory, which also makes the first one the iterator yields
  // the right one.
  ASSERT_EQ(std::distance(fs::directory_iterator(bin), {}), 1);
  fs::path link = fs::directory_iterator(bin)->path() / "nexil-shell";
  EXPECT_EQ(testkit::split_nul(argv), (V{link.string(), "-n", "-p", fs::canonical(payload_).string()}));
  EXPECT_EQ(fs::read_symlink(link), fs::canonical(fakeqs::program()));
  b.end();

  // A second launch runs through the same link, untouched.
  struct stat before {};
  // lstat looks at the link itself; stat would report on the program it points to.
  ASSERT_EQ(lstat(link.c_str(), &before), 0);
  Background again;
  start(again);
  ASSERT_TRUE(within(10s, [&] { return ready(again); })) << testkit::read_file(again.err);
  EXPECT_EQ(commOf(again.pid), "nexil-shell");
  struct stat after {};
  ASSERT_EQ(lstat(link.c_str(), &after), 0);
  // The inode alone would not do: a link removed and made again may get the same number. Its
  // change time would differ then, so both must match.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(SessionEntry, ASocketThatNeverAppearsFailsAfterTenSeconds) {
  // Nothing listens on this name, so the launcher waits out its whole limit.
  box_.env["WAYLAND_DISPLAY"] = "wayland-7";
  auto t0 = std::chrono::steady_clock::now();
  Result r = nexil({"run", "--session"});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil: the compositor's WAYLAND_DISPLAY socket did not appear: " +
                       (box_.runtime / "wayland-7").string() + "\n");
  // The bounds sit around the ten-second limit: half a second of slack below, and five seconds
  // above for a slow machine.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 15s);
}

TEST_F(SessionEntry, ArgumentsAndMissingPiecesTakeTheirRoads) {
  // With the socket present, none of the cases can end in the long wait for it; each has to fail
  // for its own reason.
  testkit::UnixListener display(box_.runtime / "wayland-1");
  fs::path empty = box_.root / "no-shell";
  fs::create_directories(empty);
  struct Case {
    V args;
    // Changes on top of the sandbox's environment: a value sets the variable, nullopt takes it
    // out.
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  // The config path is tried in both spellings and on both sides of `--session`. For "qs not
  // found" the runtime's variable is removed and PATH is cut down to the sandbox's own programs,
  // so that a runtime on the host cannot be picked up.
  const std::vector<Case> cases = {
      {{"run", "--session", "-c", empty.string()}, {}, "Invalid nexil config path: " + empty.string() + "\n"},
      {{"run", "--config", empty.string(), "--session"}, {}, "Invalid nexil config path: " + empty.string() + "\n"},
      // Not a session invocation: the lifecycle's run rejects it.
      {{"run", "--session", "--foo"}, {}, "nexil run: unexpected arguments: --session --foo\nUsage: nexil help run\n"},
      {{"run", "--session"}, {{"NEXIL_QS_BIN", std::nullopt}, {"PATH", box_.bin.string()}}, "qs not found\n"},
      {{"run", "--session"},
       {{"XDG_CONFIG_HOME", (box_.root / "elsewhere").string()}},
       "Could not find an nexil shell payload\n"},
      {{"run", "--session"}, {{"WAYLAND_DISPLAY", std::nullopt}},
       "nexil: WAYLAND_DISPLAY is missing from the compositor's session environment\n"},
  };
  for (const auto& c : cases) {
    Result r = box_.run("nexil", c.args, {.env = c.env});
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
}

TEST_F(SessionEntry, CleanupOrphansAlwaysExitsZero) {
  // With and without a manager to ask.
  Result r = nexil({"cleanup-orphans"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  fakesystemctl::Manager mgr(box_);
  // Makes the manager's `show` fail with a message, which must reach neither the exit code nor the
  // output of the command.
  mgr.script("show", {.exit_code = 1, .err = "Failed\n"});
  r = nexil({"cleanup-orphans"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(SessionEntry, AnUmbrielSessionStartsItsLoginSyncOnce) {
  testkit::UnixListener display(box_.runtime / "wayland-1");
  // niri is the counterexample: the same launch under it must start no login sync.
  for (const char* desktop : {"umbriel", "niri"}) {
    box_.env["XDG_CURRENT_DESKTOP"] = desktop;
    Background b;
    start(b);
    ASSERT_TRUE(within(10s, [&] { return ready(b); })) << testkit::read_file(b.err);
    // The login sync runs beside the shell, its errors on the shell's: the
    // first is waited for, and a second would come within the half second.
    const bool syncs = std::string(desktop) == "umbriel";
    std::string err;
    // Reads the file anew on each call and counts the message prefix, searching on from one past
    // the last hit. The text is kept in `err` for the failure message.
    auto count = [&] {
      err = testkit::read_file(b.err);
      size_t n = 0;
      for (size_t at = err.find("nexil compositor: "); at != std::string::npos; at = err.find("nexil compositor: ", at + 1)) {
        ++n;
      }
      return n;
    };
    // The result is not used here, because the count below fails anyway when nothing came.
    if (syncs) within(10s, [&] { return count() > 0; });
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(count(), syncs ? 1u : 0u) << desktop << ": " << err;
  }
}

TEST_F(SessionEntry, UnderTheManagerTheUnitsMainProcessIsTheShell) {
  fakesystemctl::Manager mgr(box_);
  Map managerEnv = box_.env;
  mgr.setEnvironment(managerEnv);
  // The path is quoted as in a real unit file, so that a space in it would not split the command.
  mgr.unit("nexil.service", {{"ExecStart", "\"" + nexil_ + "\" run --session"}, {"KillMode", "process"}});
  testkit::UnixListener display(box_.runtime / "wayland-1");
  Result r = box_.run((box_.bin / "systemctl").string(), {"--user", "start", "nexil.service"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Taken as soon as `start` returns and compared with the manager's value again below: an equal
  // pid shows that the launcher became the shell in place instead of starting it as a child.
  pid_t main = static_cast<pid_t>(std::stol(mgr.property("nexil.service", "MainPID")));
  ASSERT_GT(main, 0);
  // The kernel names the new program before it lays out its environment:
  // right after the exec the environment still reads empty.
  ASSERT_TRUE(within(10s, [&] { return commOf(main) == "nexil-shell" && !environOf(main).empty(); }))
      << commOf(main) << "\n" << mgr.journal("nexil.service");
  EXPECT_EQ(mgr.property("nexil.service", "MainPID"), std::to_string(main));
  EXPECT_EQ(mgr.property("nexil.service", "ActiveState"), "active");
  Map given = managerEnv;
  // The manager adds this variable to what it starts, so the expected environment has to be worked
  // out from an input that includes it.
  given["INVOCATION_ID"] = mgr.property("nexil.service", "InvocationID");
  EXPECT_EQ(environOf(main), prepared(given));
}

}  // namespace
