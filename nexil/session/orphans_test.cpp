/*
 * Runs the orphan sweep against a process table built in a sandbox, whose entries carry the pids
 * of real forked children. A test describes each process with its own entry, runs the sweep, and
 * then checks both the signals that were recorded and how the children really ended. The kill
 * function given to the sweep joins these two sides: it records each call and passes real signals
 * on to the fixture's children alone. The index tests add a runtime directory tree to the same
 * fixture, because whether an index entry is dead depends on the same pid probe.
 */
#include "nexil/session/orphans.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <thread>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each row is put to all three pattern tests, so it also shows that a helper is not taken for a
// generator. The near misses mark the borders: a trailing `x` spoils the tail pattern, as does a
// path before `tail`, while swayidle may have a path but no `env` in front.
TEST(OrphanPatterns, CommandLines) {
  struct Case {
    // The pid expected from tailWatchedPID; 0 means that the line is no watcher, as with the empty
    // `--pid=`.
    std::string cmd;
    bool helper, thumbnail;
    pid_t watched;
  } cases[] = {
      {"python3 /s/scripts/daemon/keyboard_lock_state_daemon.py", true, false, 0},
      {"/usr/bin/nexil-accel keyboard-lock-daemon --poll", true, false, 0},
      {"nmcli monitor", true, false, 0},
      {"swayidle -w timeout 300 lock", true, false, 0},
      {"/usr/bin/swayidle -w timeout 300 lock", true, false, 0},
      {"/swayidle -w", false, false, 0},
      {"env /usr/bin/swayidle -w", false, false, 0},
      {"swayidle timeout 300", false, false, 0},
      {"/usr/bin/udevadm monitor --udev --subsystem-match=usb/usb_device", true, false, 0},
      {"udevadm monitor --udev", false, false, 0},
      {"tail -s 2 --pid=1234 -f /dev/null", true, false, 1234},
      {"tail -s 2 --pid=1234 -f /dev/null x", false, false, 0},
      {"tail -s 2 --pid= -f /dev/null", false, false, 0},
      {"/usr/bin/tail -s 2 --pid=1234 -f /dev/null", false, false, 0},
      {"bash /s/scripts/thumbnails/thumbgen-venv.sh --size large", false, true, 0},
      {"python /s/scripts/thumbnails/thumbgen.py", false, true, 0},
      {"bash /s/scripts/thumbnails/generate-thumbnails-magick.sh", false, true, 0},
      {"/usr/bin/nexil-accel thumbgen /w", false, true, 0},
      {"python thumbgen.py", false, false, 0},
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helperCommand(c.cmd), c.helper) << c.cmd;
    EXPECT_EQ(thumbnailCommand(c.cmd), c.thumbnail) << c.cmd;
    EXPECT_EQ(tailWatchedPID(c.cmd), c.watched) << c.cmd;
  }
  // One leading dot and a cut-off ending are accepted. The second name has 15 characters, the
  // length to which Linux cuts a process name, so the full name cannot be demanded.
  EXPECT_TRUE(wallpaperDaemonName("awww-daemon"));
  EXPECT_TRUE(wallpaperDaemonName(".awww-daemon-wr"));
  EXPECT_FALSE(wallpaperDaemonName("x-awww-daemon"));
  EXPECT_FALSE(wallpaperDaemonName("..awww-daemon"));
}

// A fake process table whose entries carry the pids of real children of
// the test, so that every signal the sweep sends reaches only them.
class OrphanSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    proc = box.root / "proc";
    fs::create_directories(proc);
    shellDir = (box.config / "quickshell" / "nexil").string();
    o.runtimeDir = box.runtime.string();
    o.procRoot = proc.string();
    o.shellDirs = {"/usr/share/quickshell/nexil", shellDir};
    o.systemdUsable = [] { return false; };
    o.serviceMainPID = [] { return pid_t(0); };
    o.runitDir = (box.config / "service" / "nexil").string();
    // The call is recorded before anything is decided, so even a signal that is held back shows up
    // in `sent`. A real signal to a pid outside `children` is answered with success and goes
    // nowhere. Signal 0 reaches the kernel for any pid, which makes the existence check a true
    // one.
    o.kill = [this](pid_t pid, int sig) {
      sent.push_back({pid, sig, Clock::now()});
      if (!children.count(pid) && sig != 0) return 0;
      return ::kill(pid, sig) == 0 ? 0 : errno;
    };
  }
  // SIGKILL is needed because some children ignore SIGTERM. Children that endedBy has reaped are
  // no longer in the set, so their pids, which may be in use again, are not signalled here.
  void TearDown() override {
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Switches the fixture from its runit default to systemd; call it before the sweep runs.
  void underSystemd(pid_t mainPID) {
    o.systemdUsable = [] { return true; };
    o.serviceMainPID = [mainPID] { return mainPID; };
  }

  pid_t child(bool ignoreTerm = false) {
    pid_t pid = fork();
    if (pid == 0) {
      // An ignored signal stays ignored across exec, whereas a handler would be reset, so the
      // sleep started below really withstands SIGTERM.
      if (ignoreTerm) signal(SIGTERM, SIG_IGN);
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      // If exec fails, the forked copy of the test must leave at once, without running the
      // parent's exit handlers or further tests.
      _exit(127);
    }
    children.insert(pid);
    return pid;
  }

  // A pid no process has now.
  pid_t deadPID() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Without this wait the child would remain a zombie, and signal 0 would still find it.
    waitpid(pid, nullptr, 0);
    return pid;
  }

  // The process table entry of `pid`.
  void entry(pid_t pid, const std::string& comm, const std::vector<std::string>& argv, pid_t parent,
             const std::string& cgroup = "0::/user.slice/user-0.slice/session-1.scope\n") {
    // Writes the four files in the form Linux gives them. The default control group is a login
    // session, outside the service, so a test must pass serviceGroup() to make a process belong to
    // it.
    fs::path d = proc / std::to_string(pid);
    fs::create_directories(d);
    testkit::write_file(d / "comm", comm + "\n");
    std::string cmd;
    // Every argument ends in a NUL, so {"nmcli", "monitor"} becomes 14 bytes. The NUL is built as
    // a string of length one because appending the literal "\0" would add nothing.
    for (const auto& a : argv) cmd += a + std::string(1, '\0');
    testkit::write_file(d / "cmdline", cmd);
    // The parent is the second field after the closing parenthesis, behind the state letter:
    // parent 1 gives `12 (qs) S 1 12 0 ...`.
    testkit::write_file(d / "stat", std::to_string(pid) + " (" + comm + ") S " + std::to_string(parent) +
                                        " " + std::to_string(pid) + " 0 0 -1 4194304\n");
    testkit::write_file(d / "cgroup", cgroup);
  }

  // Gives the entry of `pid` to another user. Only root can: otherwise the
  // entry goes and the answer says why, for the test to skip that part once
  // the rest is checked.
  std::optional<std::string> ofAnotherUser(pid_t pid) {
    // Call this after entry(), which creates the directory. Only the directory changes hands, not
    // the files in it, so its owner is the one thing that tells this entry from one of the test's
    // own user.
    auto why = testkit::needs_root("a process of another user");
    if (why) {
      fs::remove_all(proc / std::to_string(pid));
    } else {
      EXPECT_EQ(chown((proc / std::to_string(pid)).c_str(), getuid() + 4242, getgid()), 0);
    }
    return why;
  }

  static std::string serviceGroup() { return "0::/user.slice/user-0.slice/user@0.service/app.slice/nexil.service\n"; }

  // Lists the signals in the order sent, probes with signal 0 included. An empty result therefore
  // means that the sweep did not even ask about the pid.
  std::vector<int> signalsTo(pid_t pid) const {
    std::vector<int> out;
    for (const auto& s : sent) {
      if (s.pid == pid) out.push_back(s.sig);
    }
    return out;
  }

  // How the child ended: the signal, 0 when it is still running.
  int endedBy(pid_t pid, std::chrono::milliseconds limit = 2s) {
    auto end = Clock::now() + limit;
    // The body runs before the time is checked, so a limit of 0ms still polls once; the tests use
    // that to ask whether a process is alive right now.
    do {
      int status = 0;
      // This reaps the child, so the pid leaves `children` to keep later signals and TearDown away
      // from it. A normal exit gives -1. For a pid that is not a child, such as the test's own,
      // waitpid fails and the answer is 0 in the end.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        children.erase(pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      }
      std::this_thread::sleep_for(5ms);
    } while (Clock::now() < end);
    return 0;
  }

  struct Sent {
    pid_t pid;
    int sig;
    // Lets a test measure the pause between SIGTERM and SIGKILL.
    Clock::time_point at;
  };

  testkit::Sandbox box;
  fs::path proc;
  std::string shellDir;
  Orphans o;
  // Children not yet reaped; membership is what allows a real signal through.
  std::set<pid_t> children;
  std::vector<Sent> sent;
};

TEST_F(OrphanSweep, ReadsTheProcessTable) {
  pid_t pid = child();
  // The two empty arguments at the end must not leave blanks behind: the expected command line
  // stops after `/a b`.
  entry(pid, "qs", {"qs", "-p", "/a b", "", ""}, 1);
  // The name here is `we) ird`, so the fields start after the last parenthesis. Counting from the
  // first one would take `ird)` for the state and `S` for the parent.
  testkit::write_file(proc / std::to_string(pid) / "stat", "7 (we) ird) S 4321 7 0\n");
  fs::create_directories(proc / "self");
  fs::create_directories(proc / "0");
  fs::create_directories(proc / "12x");
  EXPECT_EQ(o.cmdline(pid), "qs -p /a b");
  EXPECT_EQ(o.ppid(pid), 4321);
  EXPECT_EQ(o.read(pid, "comm"), "qs\n");
  EXPECT_EQ(o.read(pid, "missing"), "");
  EXPECT_EQ(o.pids(), std::vector<pid_t>{pid});
  // A stat line without a closing parenthesis, or one that ends before the parent, gives 0 and not
  // a wrong pid.
  testkit::write_file(proc / std::to_string(pid) / "stat", "7 (no close S 1");
  EXPECT_EQ(o.ppid(pid), 0);
  testkit::write_file(proc / std::to_string(pid) / "stat", "7 (x) S");
  EXPECT_EQ(o.ppid(pid), 0);
}

TEST_F(OrphanSweep, OwnedHelpersUnderRunit) {
  pid_t daemon = child(), dotted = child(), other = child();
  entry(daemon, "awww-daemon", {"awww-daemon"}, 1);
  entry(dotted, ".awww-daemon-wr", {"awww-daemon"}, 1);
  entry(other, "mpv", {"mpv"}, 1);
  // A watcher names no shell directory, so ownership hangs on the process it waits on: the entry
  // of that pid must carry the wallpaper daemon's name. A dead pid has no entry, its name reads as
  // empty, and the watcher is not owned.
  auto tail = [](pid_t p) { return "tail -s 2 --pid=" + std::to_string(p) + " -f /dev/null"; };
  EXPECT_TRUE(o.ownedHelper(tail(daemon)));
  EXPECT_TRUE(o.ownedHelper(tail(dotted)));
  EXPECT_FALSE(o.ownedHelper(tail(other)));
  EXPECT_FALSE(o.ownedHelper(tail(deadPID())));
  EXPECT_TRUE(o.ownedHelper("python3 " + shellDir + "/scripts/daemon/keyboard_lock_state_daemon.py"));
  EXPECT_FALSE(o.ownedHelper("python3 /elsewhere/scripts/daemon/keyboard_lock_state_daemon.py"));
  EXPECT_TRUE(o.ownedHelper("/opt/bin/nexil-accel keyboard-lock-daemon"));
  EXPECT_TRUE(o.ownedHelper("swayidle -w timeout 300 " + shellDir + "/scripts/nexil lock"));
  EXPECT_TRUE(o.ownedHelper("/usr/bin/swayidle -w before-sleep '" + shellDir + "/scripts/nexil lock'"));
  EXPECT_FALSE(o.ownedHelper("swayidle -w timeout 300 /elsewhere/scripts/nexil"));
  EXPECT_FALSE(o.ownedHelper("swayidle timeout 300 " + shellDir + "/scripts/nexil"));
  // This line does match helperCommand, but nothing in it points to this shell, so without a
  // control group it cannot be claimed.
  EXPECT_FALSE(o.ownedHelper("nmcli monitor"));
  // With no payload directory known, the accel daemon is no longer claimed, while the watcher
  // still is, since its proof does not use the directories.
  o.shellDirs.clear();
  EXPECT_FALSE(o.ownedHelper("/opt/bin/nexil-accel keyboard-lock-daemon"));
  EXPECT_TRUE(o.ownedHelper(tail(daemon)));
}

// The same command line appears inside and outside the service group, and only the inside ones may
// go. Among those, a helper whose parent is the main pid is spared and one with parent 1 is ended.
// A generator in the group goes even though the main pid is its parent.
TEST_F(OrphanSweep, UnderSystemdTheServiceGroupDecides) {
  pid_t mainPID = child();
  pid_t strayMonitor = child(), foreignMonitor = child(), liveHelper = child(), strayQs = child(),
        foreignQs = child(), otherUser = child(), generator = child(), foreignGenerator = child();
  underSystemd(mainPID);
  entry(mainPID, "nexil-shell", {"nexil-shell", "-n", "-p", shellDir}, 1, serviceGroup());
  entry(strayMonitor, "nmcli", {"nmcli", "monitor"}, 1, serviceGroup());
  entry(foreignMonitor, "nmcli", {"nmcli", "monitor"}, 1);
  entry(liveHelper, "nmcli", {"nmcli", "monitor"}, mainPID, serviceGroup());
  entry(strayQs, "qs", {"qs", "-p", shellDir}, 1, serviceGroup());
  entry(foreignQs, "qs", {"qs", "-p", shellDir}, 1);
  entry(otherUser, "nmcli", {"nmcli", "monitor"}, 1, serviceGroup());
  fs::permissions(proc / std::to_string(otherUser), fs::perms(0755));
  const auto noOtherUser = ofAnotherUser(otherUser);
  entry(generator, "python3", {"python3", shellDir + "/scripts/thumbnails/thumbgen.py"}, mainPID, serviceGroup());
  entry(foreignGenerator, "python3", {"python3", shellDir + "/scripts/thumbnails/thumbgen.py"}, 1);
  // The test's own process sits in the service group with both pattern texts among its arguments,
  // as a cleanup command might. The sweep has to pass over itself; if it did not, the signal would
  // be recorded and held back.
  entry(getpid(), "nexil", {"nexil", "cleanup-orphans", "nmcli monitor", "scripts/thumbnails/thumbgen.py"}, 1,
        serviceGroup());

  o.Cleanup();
  EXPECT_EQ(endedBy(strayMonitor), SIGTERM);
  EXPECT_EQ(endedBy(strayQs), SIGTERM);
  EXPECT_EQ(endedBy(generator), SIGTERM);
  // The generator dies of the SIGTERM, but the test has not reaped it yet, so signal 0 still finds
  // a zombie and SIGKILL follows. That is why endedBy reports SIGTERM although the list ends in
  // SIGKILL.
  EXPECT_EQ(signalsTo(generator), (std::vector<int>{SIGTERM, 0, SIGKILL}));
  for (pid_t untouched : {mainPID, foreignMonitor, liveHelper, foreignQs, otherUser, foreignGenerator, getpid()}) {
    EXPECT_EQ(signalsTo(untouched), std::vector<int>{}) << untouched;
    EXPECT_EQ(endedBy(untouched, 0ms), 0) << untouched;
  }
  // Skipping comes last, so that everything that needs no root has been checked by then.
  if (noOtherUser) GTEST_SKIP() << *noOtherUser;
}

// A helper goes when its parent is 1 and its command line proves it this shell's. Each spared
// entry breaks one condition: another parent, a watcher of plain bash, a foreign path, another
// user. The nmcli monitor is spared despite its service group, which does not count here, and the
// daemon itself is not a helper.
TEST_F(OrphanSweep, UnderRunitParentageAndCommandLineDecide) {
  pid_t idle = child(), parentedIdle = child(), shellParent = child(), daemon = child(), wallpaperTail = child(),
        otherTail = child(), keyboard = child(), foreignKeyboard = child(), monitor = child(), otherUser = child();
  std::string lock = shellDir + "/scripts/nexil lock";
  entry(idle, "swayidle", {"/usr/bin/swayidle", "-w", "timeout", "300", lock}, 1);
  entry(shellParent, "bash", {"bash"}, 1);
  entry(parentedIdle, "swayidle", {"swayidle", "-w", "timeout", "300", lock}, shellParent);
  entry(daemon, "awww-daemon", {"awww-daemon"}, 1);
  entry(wallpaperTail, "tail", {"tail", "-s", "2", "--pid=" + std::to_string(daemon), "-f", "/dev/null"}, 1);
  entry(otherTail, "tail", {"tail", "-s", "2", "--pid=" + std::to_string(shellParent), "-f", "/dev/null"}, 1);
  entry(keyboard, "python3", {"python3", shellDir + "/scripts/daemon/keyboard_lock_state_daemon.py"}, 1);
  entry(foreignKeyboard, "python3", {"python3", "/home/x/scripts/daemon/keyboard_lock_state_daemon.py"}, 1);
  entry(monitor, "nmcli", {"nmcli", "monitor"}, 1, serviceGroup());
  entry(otherUser, "swayidle", {"swayidle", "-w", "timeout", "300", lock}, 1);
  const auto noOtherUser = ofAnotherUser(otherUser);

  o.Cleanup();
  for (pid_t ended : {idle, wallpaperTail, keyboard}) EXPECT_EQ(endedBy(ended), SIGTERM) << ended;
  for (pid_t untouched : {parentedIdle, shellParent, daemon, otherTail, foreignKeyboard, monitor, otherUser}) {
    EXPECT_EQ(signalsTo(untouched), std::vector<int>{}) << untouched;
  }
  if (noOtherUser) GTEST_SKIP() << *noOtherUser;
}

// `wrapper` has parent 1 and goes; `started` goes because its parent is a generator that goes too.
// `shellGenerator` has a shell as its parent and stays, and so does that shell, although its own
// parent is 1.
TEST_F(OrphanSweep, RunitGeneratorsGoOnlyWithTheirOrphanedParents) {
  pid_t wrapper = child(), started = child(), stubborn = child(true), shell = child(), shellGenerator = child(),
        otherUser = child();
  std::string venv = shellDir + "/scripts/thumbnails/thumbgen-venv.sh";
  std::string py = shellDir + "/scripts/thumbnails/thumbgen.py";
  entry(wrapper, "bash", {"bash", venv, "/w"}, 1);
  entry(started, "python3", {"python3", py, "/w"}, wrapper);
  entry(stubborn, "nexil-accel", {"nexil-accel", "thumbgen", "/w"}, 1);
  entry(shell, "qs", {"qs", "-p", shellDir}, 1);
  entry(shellGenerator, "python3", {"python3", py, "/w"}, shell);
  entry(otherUser, "python3", {"python3", py, "/w"}, 1);
  const auto noOtherUser = ofAnotherUser(otherUser);

  o.Cleanup();
  EXPECT_EQ(endedBy(wrapper), SIGTERM);
  EXPECT_EQ(endedBy(started), SIGTERM);
  EXPECT_EQ(endedBy(stubborn), SIGKILL);
  EXPECT_EQ(signalsTo(stubborn), (std::vector<int>{SIGTERM, 0, SIGKILL}));
  // Both times start at zero, so a signal that was not recorded cannot meet the 200ms check by
  // itself: zero minus zero fails it.
  Clock::time_point termAt{}, killAt{};
  for (const auto& s : sent) {
    if (s.pid == stubborn && s.sig == SIGTERM) termAt = s.at;
    if (s.pid == stubborn && s.sig == SIGKILL) killAt = s.at;
  }
  EXPECT_GE(killAt - termAt, 200ms);
  for (pid_t untouched : {shell, shellGenerator, otherUser}) {
    EXPECT_EQ(signalsTo(untouched), std::vector<int>{}) << untouched;
    EXPECT_EQ(endedBy(untouched, 0ms), 0) << untouched;
  }
  if (noOtherUser) GTEST_SKIP() << *noOtherUser;
}

// The wait before SIGKILL is for generators only. A sweep with just a helper must end in less than
// 150ms, below the 200ms pause, and send the helper a single SIGTERM with no probe after it.
TEST_F(OrphanSweep, NoGeneratorsNoPause) {
  pid_t idle = child();
  entry(idle, "swayidle", {"swayidle", "-w", shellDir + "/scripts/nexil"}, 1);
  auto t0 = Clock::now();
  o.Cleanup();
  EXPECT_LT(Clock::now() - t0, 150ms);
  EXPECT_EQ(signalsTo(idle), std::vector<int>{SIGTERM});
}

class InstanceIndex : public OrphanSweep {
 protected:
  void SetUp() override {
    // The base set-up must run too: it creates the process table and gives `o` the runtime
    // directory in which the index is built.
    OrphanSweep::SetUp();
    index = box.runtime / "quickshell";
    for (const char* d : {"by-pid", "by-id", "by-shell"}) fs::create_directories(index / d);
    // A target for links that lead out of the index; its contents show whether a removal followed
    // such a link.
    outside = box.root / "outside";
    fs::create_directories(outside / "inner");
    testkit::write_file(outside / "keep", "keep");
  }
  fs::path index, outside;
};

// Instance `a` goes with its dead pid. Instance `b` is named by a dead and a live pid, so the dead
// entry goes and `b` stays. `c` stays because `notapid` is no pid and is left alone. In by-id, a
// link to a directory is removed as a link, while plain files, links to files and dangling links
// stay.
TEST_F(InstanceIndex, DeadEntriesGoAndLinksGoAsLinks) {
  pid_t live = child(), dead = deadPID(), deadToo = deadPID(), deadDir = deadPID();
  for (const char* id : {"a", "b", "c"}) fs::create_directories(index / "by-id" / id / "sub");
  fs::create_symlink(index / "by-id" / "a", index / "by-pid" / std::to_string(dead));
  fs::create_symlink(index / "by-id" / "b", index / "by-pid" / std::to_string(live));
  fs::create_symlink(index / "by-id" / "b", index / "by-pid" / std::to_string(deadToo));
  // A by-pid entry may also be a real directory. It is removed with the link inside it, but not
  // with what that link points to.
  fs::create_directories(index / "by-pid" / std::to_string(deadDir));
  fs::create_symlink(outside, index / "by-pid" / std::to_string(deadDir) / "instance");
  fs::create_symlink(index / "by-id" / "c", index / "by-pid" / "notapid");
  fs::create_symlink(outside, index / "by-id" / "escape");
  fs::create_symlink(outside / "keep", index / "by-id" / "file-link");
  fs::create_symlink(box.root / "gone", index / "by-id" / "dangling");
  testkit::write_file(index / "by-id" / "plain", "x");

  o.pruneIndex();
  // Looks at the link itself; a plain exists() would follow it and call a dangling link absent.
  auto there = [](const fs::path& p) { return fs::exists(fs::symlink_status(p)); };
  EXPECT_FALSE(there(index / "by-pid" / std::to_string(dead)));
  EXPECT_FALSE(there(index / "by-pid" / std::to_string(deadToo)));
  EXPECT_FALSE(there(index / "by-pid" / std::to_string(deadDir)));
  EXPECT_TRUE(there(index / "by-pid" / std::to_string(live)));
  EXPECT_TRUE(there(index / "by-pid" / "notapid"));
  EXPECT_FALSE(there(index / "by-id" / "a"));
  EXPECT_TRUE(there(index / "by-id" / "b" / "sub"));
  EXPECT_TRUE(there(index / "by-id" / "c" / "sub"));
  EXPECT_FALSE(there(index / "by-id" / "escape"));
  EXPECT_TRUE(there(index / "by-id" / "file-link"));
  EXPECT_TRUE(there(index / "by-id" / "dangling"));
  EXPECT_TRUE(there(index / "by-id" / "plain"));
  EXPECT_EQ(testkit::read_file(outside / "keep"), "keep");
  EXPECT_TRUE(fs::is_directory(outside / "inner"));
  EXPECT_EQ(signalsTo(live), std::vector<int>{0});
}

TEST_F(InstanceIndex, ShellDirectoriesLoseDanglingLinks) {
  fs::create_directories(index / "by-id" / "live");
  // The live pid keeps by-id/live from being pruned; without it the link mixed/2 would dangle as
  // well.
  fs::create_symlink(index / "by-id" / "live", index / "by-pid" / std::to_string(child()));
  fs::path gone = index / "by-shell" / "gone", mixed = index / "by-shell" / "mixed";
  fs::create_directories(gone);
  fs::create_directories(mixed);
  // `x` and `y` are not created in by-id, so these links dangle. `gone` loses both, is left empty
  // and goes itself; `mixed` loses one and stays for its live link and its note.
  fs::create_symlink(index / "by-id" / "x", gone / "1");
  fs::create_symlink(index / "by-id" / "y", gone / "2");
  fs::create_symlink(index / "by-id" / "x", mixed / "1");
  fs::create_symlink(index / "by-id" / "live", mixed / "2");
  testkit::write_file(mixed / "note", "");
  o.pruneIndex();
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(mixed / "1")));
  EXPECT_TRUE(fs::is_symlink(mixed / "2"));
  EXPECT_TRUE(fs::exists(mixed / "note"));
}

TEST_F(InstanceIndex, NothingOutsideTheIndexIsRemoved) {
  // Parts of the index that are links lead out of it: nothing under them
  // is the index's.
  fs::create_directories(outside / "ids" / "old");
  fs::create_directories(outside / "shells" / "s");
  // In a real index this dangling link would go, and so would `old`, which no by-pid entry names.
  // Their survival shows that the linked parts were not entered.
  fs::create_symlink(box.root / "gone", outside / "shells" / "s" / "dangling");
  fs::remove_all(index / "by-id");
  fs::remove_all(index / "by-shell");
  fs::create_symlink(outside / "ids", index / "by-id");
  fs::create_symlink(outside / "shells", index / "by-shell");
  o.pruneIndex();
  EXPECT_TRUE(fs::is_directory(outside / "ids" / "old"));
  EXPECT_TRUE(fs::is_symlink(outside / "shells" / "s" / "dangling"));

  // The second half makes the whole index a link, so the check has to cover the top directory as
  // well as its parts.
  fs::remove_all(index);
  fs::create_directories(outside / "qs" / "by-id" / "old");
  fs::create_symlink(outside / "qs", index);
  o.pruneIndex();
  EXPECT_TRUE(fs::is_directory(outside / "qs" / "by-id" / "old"));
}

}  // namespace
}  // namespace nexil::session
