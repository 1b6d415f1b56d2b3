/*
 * Runs the instance search against fake runtimes in a sandbox, whose runtime directory the fixture
 * puts into XDG_RUNTIME_DIR. The tests vary what makes an instance count, such as its lock,
 * display, shell id, process and socket, and check which answers change. Bystander processes are
 * forked, killed and reaped by the tests themselves. The last test needs no runtime: it checks the
 * order in which LaunchRuntime chooses an executable.
 */
#include "nexil/shell/instances.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"

namespace nexil::shell {
namespace {

namespace fs = std::filesystem;

// A sandbox whose runtime directory this process reads, with a payload.
class InstancesTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    oldRuntime_ = old ? old : "";
    setenv("XDG_RUNTIME_DIR", box_.runtime.c_str(), 1);
    testkit::write_file(payload_ / "shell.qml", "");
  }
  void TearDown() override { setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1); }

  std::string entry() const { return (payload_ / "shell.qml").string(); }
  fs::path byPid(const std::string& name) const { return box_.runtime / "quickshell/by-pid" / name; }

  // Must stay declared before payload_, whose initializer reads box_.root; members are initialized
  // in declaration order.
  testkit::Sandbox box_;
  fs::path payload_ = box_.root / "payload";
  std::string oldRuntime_;
};

TEST_F(InstancesTest, LiveInstanceByDisplayAndThroughALink) {
  fs::create_directory_symlink(payload_, box_.root / "link");
  // The runtime is started through the link while the queries name the real directory, so a match
  // needs links to be resolved.
  fakeqs::Runtime qs(box_, box_.root / "link");
  std::vector<pid_t> one = {qs.pid()};
  EXPECT_EQ(instances(entry(), ""), one);
  EXPECT_EQ(instances(entry(), "wayland-1"), one);
  EXPECT_TRUE(instances(entry(), "wayland-2").empty());
  EXPECT_TRUE(instances((box_.root / "other.qml").string(), "").empty());
  EXPECT_TRUE(Running(payload_.string()));
  EXPECT_TRUE(RunningOnDisplay(payload_.string(), "wayland-1"));
  // An empty display matches any in instances(), but RunningOnDisplay refuses it.
  EXPECT_FALSE(RunningOnDisplay(payload_.string(), ""));
  EXPECT_FALSE(RunningOnDisplay(payload_.string(), "wayland-2"));
}

TEST_F(InstancesTest, NamedTimeZoneCountsOnlyWithoutADisplay) {
  fakeqs::Runtime qs(box_, payload_, {.time_spec = 3});
  // The instance passes the process, lock and entry checks here, so the empty result below comes
  // from the display check.
  EXPECT_EQ(instances(entry(), "").size(), 1u);
  EXPECT_TRUE(instances(entry(), "wayland-1").empty());
}

TEST_F(InstancesTest, LockedButNotListeningIsNotRunning) {
  fakeqs::Runtime qs(box_, payload_, {.listen = false});
  // The lock alone makes it an instance. Running also needs a connection to ipc.sock, which fails
  // here.
  EXPECT_EQ(instances(entry(), "").size(), 1u);
  EXPECT_FALSE(Running(payload_.string()));
}

TEST_F(InstancesTest, StaleEntriesNeverCount) {
  fakeqs::Runtime live(box_, payload_);
  fakeqs::Runtime other(box_, payload_);
  fs::path dir = live.instanceDir();
  // Names that are no process id, pointing at a good instance.
  for (const char* name : {"0", "-5", "abc", "12x"}) fs::create_directory_symlink(dir, byPid(name));
  // A pid reused by a process that is not a runtime.
  pid_t sleeper = fork();
  // The child only waits to be killed; _exit keeps it from running the test program's own cleanup
  // should pause return.
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  fs::create_directory_symlink(dir, byPid(std::to_string(sleeper)));
  // A pid reused by another runtime that does not hold this lock.
  fs::remove(byPid(std::to_string(other.pid())));
  // This process does have a runtime's name, so the name check lets it through and ownsInstance
  // has to refuse it by its pid.
  fs::create_directory_symlink(dir, byPid(std::to_string(other.pid())));

  // Six extra entries lead to the same directory, yet the live pid is listed exactly once.
  EXPECT_EQ(instances(entry(), ""), std::vector<pid_t>{live.pid()});

  // A crash leaves the entry and the file behind, unlocked.
  live.crash();
  // Shows that the empty result below is due to the released lock and not to a missing file.
  EXPECT_TRUE(fs::exists(dir / "instance.lock"));
  EXPECT_TRUE(instances(entry(), "").empty());
  EXPECT_FALSE(Running(payload_.string()));
  kill(sleeper, SIGKILL);
  // Reaps the killed child so that no zombie is left for the rest of the run.
  waitpid(sleeper, nullptr, 0);
}

// No runtime writes a record this large: a lock file grown past any
// record is refused, not read in part.
TEST_F(InstancesTest, OversizedLockFileIsNoInstance) {
  fakeqs::Runtime qs(box_, payload_);
  // Establishes that the instance counts before the file grows; otherwise the empty result at the
  // end would prove nothing.
  ASSERT_EQ(instances(entry(), "").size(), 1u);
  {
    // Appending leaves the record at the start as it was, so what changes is the size of the file.
    std::ofstream lock(qs.instanceDir() / "instance.lock", std::ios::binary | std::ios::app);
    lock << std::string(400000, '\0');
  }
  EXPECT_TRUE(instances(entry(), "").empty());
}

TEST_F(InstancesTest, RunningExeNeedsThisShell) {
  {
    fakeqs::Runtime foreign(box_, payload_, {.shell_id = "someone-else"});
    // This runtime is live as well, so it is the shell id that keeps it out.
    EXPECT_EQ(RunningExe(), std::nullopt);
  }
  fakeqs::Runtime qs(box_, payload_);
  EXPECT_EQ(RunningExe(), fakeqs::program().string());
  EXPECT_EQ(Exe(std::to_string(qs.pid())), fakeqs::program().string());
  EXPECT_EQ(Exe(std::to_string(getpid())), std::nullopt);  // not a runtime
  EXPECT_EQ(Exe("../self"), std::nullopt);
  // The lookup finds nothing, so the expected path comes from the running instance and not from
  // the search path.
  EXPECT_EQ(Runtime(box_.data.string(), [](std::string_view) { return std::nullopt; }), fakeqs::program().string());
  auto env = Environ(qs.pid());
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_NE(std::find(env->begin(), env->end(), "WAYLAND_DISPLAY=wayland-1"), env->end());
  // Linux caps process ids at 4194304, so this one cannot exist.
  EXPECT_FALSE(Environ(999999999).has_value());
}

TEST_F(InstancesTest, ReplacedExecutableIsFoundAgainOnlyWhenItExists) {
  fs::path exe = box_.root / "rt" / "qs";
  fs::create_directories(exe.parent_path());
  // A private copy, so that removing it and changing its mode leave the shared fake program alone.
  fs::copy_file(fakeqs::program(), exe);
  fakeqs::Runtime qs(box_, payload_, {.exe = exe});
  EXPECT_EQ(Exe(std::to_string(qs.pid())), exe.string());
  fs::remove(exe);  // the kernel now shows "<path> (deleted)"
  EXPECT_EQ(Exe(std::to_string(qs.pid())), std::nullopt);
  fs::copy_file(fakeqs::program(), exe);  // an update put a new file there
  // The process still runs the removed file. Exe cuts the mark from the link and finds the new
  // file under the old path.
  EXPECT_EQ(Exe(std::to_string(qs.pid())), exe.string());
  // 0644 has none of the execute bits in 0111, so the file exists but is refused.
  fs::permissions(exe, fs::perms(0644));
  EXPECT_EQ(Exe(std::to_string(qs.pid())), std::nullopt);
}

TEST_F(InstancesTest, SignalsOnlyCurrentInstancesOnTheDisplay) {
  EXPECT_EQ(StopDisplay(entry(), ""), "missing Wayland display");
  // Pid 1 is never looked at, because the display is checked before the list.
  EXPECT_EQ(SignalDisplay(entry(), "", {1}, SIGTERM), "missing Wayland display");

  fakeqs::Runtime here(box_, payload_);
  fakeqs::Runtime there(box_, payload_, {.display = "wayland-2"});
  pid_t bystander = fork();
  if (bystander == 0) {
    pause();
    _exit(0);
  }
  // The bystander is listed but is no instance: it must be left alone.
  EXPECT_EQ(SignalDisplay(entry(), "wayland-1", {bystander, here.pid()}, SIGTERM), std::nullopt);
  int st = 0;
  // Waits until the process has ended, which shows that the signal reached it.
  EXPECT_EQ(waitpid(here.pid(), &st, 0), here.pid());
  // With WNOHANG a result of 0 means that the child has not ended.
  EXPECT_EQ(waitpid(bystander, &st, WNOHANG), 0);
  // This runtime was neither listed nor on wayland-1 in the first call, so it is still there to be
  // stopped.
  EXPECT_EQ(StopDisplay(entry(), "wayland-2"), std::nullopt);
  EXPECT_EQ(waitpid(there.pid(), &st, 0), there.pid());
  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
}

TEST(LaunchRuntime, Order) {
  testkit::Sandbox box;
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto onPath = [](std::string_view name) -> std::optional<std::string> {
    if (name == "quickshell") return "/usr/bin/quickshell";
    return std::nullopt;
  };
  const char* old = getenv("NEXIL_QS_BIN");
  // The text is copied because later changes to the environment may invalidate old, which
  // afterwards serves only to tell unset from empty.
  std::string saved = old ? old : "";
  unsetenv("NEXIL_QS_BIN");
  EXPECT_EQ(LaunchRuntime(box.data.string(), none), "");
  EXPECT_EQ(LaunchRuntime(box.data.string(), onPath), "/usr/bin/quickshell");
  auto current = box.data / "nexil/runtime/current/bin/qs";
  testkit::write_file(current, "", fs::perms(0755));
  EXPECT_EQ(LaunchRuntime(box.data.string(), onPath), current.string());
  setenv("NEXIL_QS_BIN", box.root.c_str(), 1);  // a directory is passed over
  // A directory usually has execute bits, so it takes the file type test to pass it over.
  EXPECT_EQ(LaunchRuntime(box.data.string(), onPath), current.string());
  auto pinned = box.root / "pinned-qs";
  testkit::write_file(pinned, "", fs::perms(0700));
  setenv("NEXIL_QS_BIN", pinned.c_str(), 1);
  // Both files are executable now, and the one named by NEXIL_QS_BIN comes first.
  EXPECT_EQ(LaunchRuntime(box.data.string(), onPath), pinned.string());
  if (old) setenv("NEXIL_QS_BIN", saved.c_str(), 1);
  else unsetenv("NEXIL_QS_BIN");
}

}  // namespace
}  // namespace nexil::shell
