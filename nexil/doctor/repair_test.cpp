/*
 * Runs the repair helpers against real processes, files and modes, and compares both the outcome
 * and the exact error texts. The fixture points the configuration, the home and the variables for
 * niri's lock into a sandbox, and gives each test a checker that writes to a string. Processes are
 * started through Children and then awaited with listed, since a fresh child does not show its own
 * arguments until its exec. Tests that depend on PATH, the clock or the time zone set them through
 * a ScopedEnv, and those that need fewer rights or a hidden /proc work in a forked child that
 * reports through a pipe.
 */
#include "nexil/doctor/repair.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// lstat looks at the path itself, so a link would show its own mode and not its target's. The mask
// keeps the set-id and sticky bits in the comparison.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Children started for a test, killed and reaped when it ends.
class Children {
 public:
  // A child that a test has already stopped stays a zombie until it is reaped here. Its id cannot
  // be reused before that, so the kill cannot reach a stranger, and the wait after SIGKILL is
  // short.
  ~Children() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // `program` lets the file that runs differ from argv[0], which the naming tests need. Without it
  // argv[0] is the path.
  pid_t start(const V& argv, const fs::path& program = {}) {
    base::proc::Spec spec;
    spec.path = program.empty() ? argv[0] : program.string();
    spec.argv = argv;
    spec.in = base::proc::Input::Null;
    spec.out = base::proc::Output::Discard;
    spec.err = base::proc::Output::Discard;
    base::proc::Started s = base::proc::Start(spec);
    EXPECT_GT(s.pid, 0) << s.error;
    pids_.push_back(s.pid);
    return s.pid;
  }

 private:
  std::vector<pid_t> pids_;
};

// The process as the listing shows it, once its program has been loaded
// with `argv` (before its exec the listing may still show this one).
std::optional<process> listed(checker& c, pid_t pid, const V& argv) {
  // Stays empty when the process has not appeared within five seconds; the callers assert on that.
  std::optional<process> found;
  waitFor(5s, [&] {
    for (process& p : processes(c))
      if (p.pid == pid && p.args == argv) {
        found = p;
        return true;
      }
    return false;
  });
  return found;
}

// c_ is built from env_ and out_, so those two are declared before it.
class Repair : public testing::Test {
 protected:
  void SetUp() override {
    env_.ConfigHome = box_.config.string();
    env_.Home = box_.home.string();
    // niri's lock is looked for in this process's environment.
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) vars_.set(name, box_.env.at(name).c_str());
  }
  testkit::Sandbox box_;
  testkit::ScopedEnv vars_;
  Env env_;
  base::proc::StringWriter out_;
  checker c_{.e = env_, .out = out_};
};

TEST_F(Repair, ProcessesNeverListTheDoctorOrItsAncestors) {
  std::set<int> own;
  // Works out the ancestors independently of the code under test, by the same route through /proc.
  for (int id = ::getpid(); id > 1;) {
    own.insert(id);
    std::string stat = testkit::read_file("/proc/" + std::to_string(id) + "/stat");
    std::istringstream tail(stat.substr(stat.rfind(')') + 1));
    std::string state;
    // The state and the parent's id follow the name; reading the second into `id` moves the loop
    // one step up.
    tail >> state >> id;
  }
  Children kids;
  pid_t sleeper = kids.start({"/bin/sleep", "30"});
  // Proves that the listing finds processes at all. An empty one would pass the loop below without
  // saying anything.
  ASSERT_TRUE(listed(c_, sleeper, {"/bin/sleep", "30"}));
  for (const process& p : processes(c_)) EXPECT_FALSE(own.contains(p.pid)) << p.name << " " << p.pid;
  EXPECT_GE(own.size(), 1u);
}

TEST_F(Repair, ProcessesAreNamedAsTheRepairsCompareThem) {
  fs::path dir = box_.root / "progs";
  fs::create_directories(dir);
  // The closing ":" keeps a shell that replaces itself with its last command from turning into
  // sleep, which would lose the script's name.
  testkit::write_file(dir / "tray-helper.sh", "sleep 30\n:\n", fs::perms(0755));
  // A copy of sleep is a real program that can run under any file name, so its exe link shows
  // exactly the name under test.
  fs::copy_file("/bin/sleep", dir / ".swaybg-wrapped");
  fs::copy_file("/bin/sleep", dir / "gone");
  struct Case {
    V argv;
    fs::path program;
    std::string name;
  };
  const std::string script = (dir / "tray-helper.sh").string();
  std::vector<Case> cases = {
      // A script run by an interpreter is named after the script.
      {{"sh", script}, "/bin/sh", "tray-helper.sh"},
      // An option after the interpreter keeps the interpreter's name.
      {{"python3", "-c", "import time; time.sleep(30)"}, "/usr/bin/python3", "python3"},
      // The program's file, not what it calls itself, less the wrapper's
      // leading dot and suffix.
      {{"swaybg", "30"}, dir / ".swaybg-wrapped", "swaybg"},
      {{"gone", "30"}, dir / "gone", "gone"},
  };
  Children kids;
  std::vector<pid_t> pids;
  for (const Case& k : cases) pids.push_back(kids.start(k.argv, k.program));
  // The process keeps running, but its exe link now ends in " (deleted)", which must not show up
  // in the name.
  fs::remove(dir / "gone");
  for (size_t i = 0; i < cases.size(); ++i) {
    auto p = listed(c_, pids[i], cases[i].argv);
    ASSERT_TRUE(p) << cases[i].name;
    EXPECT_EQ(p->name, cases[i].name);
  }
  auto found = running(c_, {"swaybg", "tray-helper.sh"});
  V names;
  // The machine may run a swaybg of its own, so only the processes started here are counted.
  for (const process& p : found)
    if (p.pid == pids[0] || p.pid == pids[2]) names.push_back(p.name);
  // The listing follows /proc's order, which need not be the order of the starts.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (V{"swaybg", "tray-helper.sh"}));
}

TEST_F(Repair, TheProcessSeamAnswersInsteadOfProc) {
  // Process 11 has no arguments, so it can only be found by its name. The name "dunst" appears
  // twice to show that running keeps both while namesOf reports it once.
  c_.procs = [] { return std::vector<process>{{7, "dunst", {"dunst"}}, {9, "mako", {"mako"}}, {11, "dunst", {}}}; };
  auto found = running(c_, {"dunst"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pid, 7);
  EXPECT_EQ(found[1].pid, 11);
  EXPECT_EQ(namesOf(processes(c_)), (V{"dunst", "mako"}));
}

// The child ignores SIGTERM, so only the second round of stopAll can end it.
TEST_F(Repair, StopAllEndsOneThatIgnoresTerminateByKill) {
  Children kids;
  pid_t stubborn = kids.start(
      {"python3", "-c", "import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\ntime.sleep(60)"},
      "/usr/bin/python3");
  // Only once it ignores the signal does the test say anything.
  ASSERT_TRUE(waitFor(10s, [&] {
    std::ifstream status("/proc/" + std::to_string(stubborn) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigIgn:")) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
    return false;
  }));
  auto start = std::chrono::steady_clock::now();
  auto stopped = stopAll({{stubborn, "stubborn", {}}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(stopped) << stopped.error().text;
  // At least 3 s shows that the SIGTERM round was waited out in full. The upper bound is two
  // rounds of 3 s and some slack.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 6500ms);
  // Nobody has reaped the child yet, so it is gone only in the sense that alive gives to a zombie.
  EXPECT_FALSE(alive(stubborn));
}

TEST_F(Repair, AZombieCountsAsGone) {
  Children kids;
  pid_t quick = kids.start({"/bin/true"});
  // /bin/true ends at once and Children does not reap it before the test is over, so it stays in
  // state Z for the checks below.
  ASSERT_TRUE(waitFor(5s, [&] {
    std::string stat = testkit::read_file("/proc/" + std::to_string(quick) + "/stat");
    return stat.find(") Z") != std::string::npos;
  }));
  EXPECT_FALSE(alive(quick));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(stopAll({{quick, "true", {}}}));
  // The first poll already finds the zombie gone, so none of the three seconds is spent.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(stopAll({}));
  // The id lies far above the largest one Linux hands out, so it has no entry in /proc.
  EXPECT_FALSE(alive(0x7ffffff0));
}

TEST_F(Repair, NiriSpawnsAndTurningThemOff) {
  fs::path niri = box_.config / "niri";
  // Covers a full path with arguments, the shell form behind mixed indentation, a line commented
  // out already and a program nobody asked for. Only the first two may be found.
  testkit::write_file(niri / "config.kdl",
                      "input {}\n"
                      "spawn-at-startup \"/usr/bin/dunst\" \"-conf\" \"x\"\n"
                      "\t  spawn-sh-at-startup \"mako --x \\\"y\\\"\"\n"
                      "// spawn-at-startup \"dunst\"\n"
                      "spawn-at-startup \"waybar\"\n");
  testkit::write_file(niri / "config.d" / "b.kdl", "spawn-at-startup \"dunst\"\n");
  // Written after b.kdl yet expected before it, so the order comes from the names. The missing
  // line feed at the end has to survive the edit.
  testkit::write_file(niri / "config.d" / "a.kdl", "  spawn-at-startup \"mako\"");
  // The suffix is not .kdl, so this file must not be read as configuration.
  testkit::write_file(niri / "config.d" / "c.txt", "spawn-at-startup \"dunst\"\n");
  std::vector<spawn> found = niriSpawns(c_, {"dunst", "mako"});
  V seen;
  for (const spawn& s : found) seen.push_back(fs::path(s.file).filename().string() + ":" + std::to_string(s.line) + ":" + s.text);
  // Each entry reads file name, line counted from 0, and the untouched text of the line with its
  // indentation.
  EXPECT_EQ(seen, (V{"config.kdl:1:spawn-at-startup \"/usr/bin/dunst\" \"-conf\" \"x\"",
                     "config.kdl:2:\t  spawn-sh-at-startup \"mako --x \\\"y\\\"\"", "a.kdl:0:  spawn-at-startup \"mako\"",
                     "b.kdl:0:spawn-at-startup \"dunst\""}));

  testkit::ScopedEnv env;
  // A fixed clock and time zone make the names of the copies predictable, and put both edits of
  // config.kdl into the same second.
  env.set("NEXIL_TEST_CLOCK", "1700000000");
  env.set("TZ", "UTC");
  ::tzset();
  // A mode other than the default 0644, so that the check after the edits shows it was kept and
  // not set anew.
  chmod((niri / "config.kdl").c_str(), 0600);
  ASSERT_TRUE(found[0].turnOff());
  // This spawn was found before the first edit, and its line number 2 must still fit afterwards.
  ASSERT_TRUE(found[1].turnOff());
  EXPECT_EQ(testkit::read_file(niri / "config.kdl"),
            "input {}\n"
            "/-spawn-at-startup \"/usr/bin/dunst\" \"-conf\" \"x\"\n"
            "\t  /-spawn-sh-at-startup \"mako --x \\\"y\\\"\"\n"
            "// spawn-at-startup \"dunst\"\n"
            "spawn-at-startup \"waybar\"\n");
  EXPECT_EQ(modeOf(niri / "config.kdl"), 0600u);
  // Both states before each change are kept, the first in the plain name.
  EXPECT_EQ(testkit::read_file(niri / "config.kdl.bak-20231114-221320").find("/-"), std::string::npos);
  // The second copy was taken after the first edit, so it already holds one turned-off line. Being
  // of the same second, it gets the "-2".
  EXPECT_NE(testkit::read_file(niri / "config.kdl.bak-20231114-221320-2").find("/-spawn-at-startup"), std::string::npos);
  ASSERT_TRUE(found[2].turnOff());
  EXPECT_EQ(testkit::read_file(niri / "config.d" / "a.kdl"), "  /-spawn-at-startup \"mako\"");
}

TEST_F(Repair, TurnOffOfAnEditedLineWritesNothing) {
  fs::path file = box_.config / "niri" / "config.kdl";
  testkit::write_file(file, "spawn-at-startup \"dunst\"\n");
  std::vector<spawn> found = niriSpawns(c_, {"dunst"});
  ASSERT_EQ(found.size(), 1u);
  for (const std::string& edited : {std::string("spawn-at-startup \"dunst\" \"-v\"\n"), std::string("")}) {
    testkit::write_file(file, edited);
    auto r = found[0].turnOff();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, file.string() + " changed meanwhile");
    EXPECT_EQ(testkit::read_file(file), edited);
    // The configuration is the only entry in its directory, so the refusal left neither a copy nor
    // a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  }
  // A file that is gone is reported as a failed open, not as one that changed.
  fs::remove(file);
  auto r = found[0].turnOff();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "open " + file.string() + ": no such file or directory");
}

TEST_F(Repair, KeepCopyKeepsThePermissionsAndEveryCopyOfASecond) {
  testkit::ScopedEnv env;
  // The half second is dropped from the stamp, and the clock stands still, so all three copies
  // compete for one name.
  env.set("NEXIL_TEST_CLOCK", "1700000000.5");
  env.set("TZ", "UTC");
  ::tzset();
  fs::path profile = box_.home / ".profile";
  testkit::write_file(profile, "token=1\n", fs::perms(0600));
  ASSERT_TRUE(keepCopy(profile));
  // The content differs for each copy, which shows below that no earlier copy was overwritten by a
  // later one.
  testkit::write_file(profile, "token=2\n", fs::perms(0600));
  ASSERT_TRUE(keepCopy(profile));
  testkit::write_file(profile, "token=3\n", fs::perms(0600));
  ASSERT_TRUE(keepCopy(profile));
  const std::string stamp = profile.string() + ".bak-20231114-221320";
  EXPECT_EQ(testkit::read_file(stamp), "token=1\n");
  EXPECT_EQ(testkit::read_file(stamp + "-2"), "token=2\n");
  EXPECT_EQ(testkit::read_file(stamp + "-3"), "token=3\n");
  // 0600 must carry over to the copies, or private text in the file would become readable to
  // others through them.
  for (const std::string& copy : {stamp, stamp + "-2", stamp + "-3"}) EXPECT_EQ(modeOf(copy), 0600u) << copy;
  auto missing = keepCopy((box_.home / "absent").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open " + (box_.home / "absent").string() + ": no such file or directory");
}

TEST_F(Repair, ReplaceFileKeepsTheLinkAndTheMode) {
  fs::path real = box_.root / "real.kdl";
  fs::path link = box_.config / "niri" / "config.kdl";
  // The real file lies outside the configuration directory, so the replacement has to happen where
  // the link points.
  testkit::write_file(real, "old\n", fs::perms(0600));
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);
  ASSERT_TRUE(replaceFile(link, "new\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testkit::read_file(real), "new\n");
  EXPECT_EQ(modeOf(real), 0600u);
  // No name made of ".real.kdl." and a suffix may be left beside the target once the replacement
  // is done.
  for (const auto& entry : fs::directory_iterator(box_.root))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".real.kdl.")) << entry.path();

  // The mode of a new file depends on the umask, so it is fixed for this check and restored
  // afterwards. 022 takes nothing away from 0644.
  mode_t old = ::umask(022);
  fs::path fresh = box_.root / "fresh";
  ASSERT_TRUE(replaceFile(fresh, "x"));
  ::umask(old);
  EXPECT_EQ(modeOf(fresh), 0644u);
  // A missing parent directory is an error; it is not created.
  auto r = replaceFile((box_.root / "no-dir" / "f").string(), "x");
  EXPECT_FALSE(r);
}

TEST_F(Repair, MakeExecutableOnlyTheFileThatWasInspected) {
  fs::path script = box_.root / "script.sh";
  struct Case {
    unsigned before;
    unsigned after;
  };
  // 0200 has no read bit, so nothing is added. 0244 cannot be read by its owner, which for a user
  // without privilege leads through the path descriptor. 04604 shows that the set-user-id bit
  // stays.
  for (const Case& k : std::vector<Case>{{0644, 0755}, {0640, 0750}, {0600, 0700}, {0200, 0200}, {0244, 0255}, {04604, 04705}}) {
    testkit::write_file(script, "#!/bin/sh\n");
    // Sets the exact mode whatever the umask is, and also undoes the one left by the round before.
    ASSERT_EQ(::chmod(script.c_str(), k.before), 0);
    struct stat info{};
    ASSERT_EQ(::lstat(script.c_str(), &info), 0);
    auto r = makeExecutable(script, info);
    EXPECT_TRUE(r) << std::oct << k.before;
    EXPECT_EQ(modeOf(script), k.after) << std::oct << k.before;
  }

  // Swapped between the scan and the repair: nothing changes.
  struct stat info{};
  ASSERT_EQ(::lstat(script.c_str(), &info), 0);
  fs::path other = box_.root / "other.sh";
  testkit::write_file(other, "#!/bin/sh\n", fs::perms(0644));
  // The rename puts another inode under the same path, so `info` no longer describes what is
  // there.
  fs::rename(other, script);
  auto swapped = makeExecutable(script, info);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().text, script.string() + " changed meanwhile");
  EXPECT_EQ(modeOf(script), 0644u);

  // A link put in its place is not followed.
  fs::path target = box_.root / "target.sh";
  testkit::write_file(target, "#!/bin/sh\n", fs::perms(0644));
  // `info` is taken of the link's target, so the device and inode would agree if the link were
  // followed. Only the refusal to follow it can stop the change.
  ASSERT_EQ(::lstat(target.c_str(), &info), 0);
  fs::remove(script);
  fs::create_symlink(target, script);
  auto linked = makeExecutable(script, info);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, "open " + script.string() + ": too many levels of symbolic links");
  EXPECT_EQ(modeOf(target), 0644u);
  fs::remove(script);
  fs::create_directories(script);
  // This time `info` does describe the path, so it is the check for a regular file that has to
  // refuse the directory.
  ASSERT_EQ(::lstat(script.c_str(), &info), 0);
  auto dir = makeExecutable(script, info);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, script.string() + " changed meanwhile");
}

// Runs `fn` in a child and hands back what it wrote to the pipe.
std::string inChild(const std::function<std::string()>& fn) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child leaves through _exit after this, so it runs none of the test program's exit
    // handlers or destructors.
    std::string text = fn();
    ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  // Reading goes on until the end of the pipe, which comes only because the parent has closed its
  // own write end. It is done before waitpid, so a child with more text than the pipe holds cannot
  // block forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that could not be prepared exits with another status, as asUser does with 3, and fails
  // the test here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

// Runs `fn` in a child as an unprivileged user (when this process is root)
// and hands back what it wrote to the pipe.
std::string asUser(const std::function<std::string()>& fn) {
  return inChild([&] {
    // The group has to change first: once the user id is given up, the process may no longer
    // change its group. A process that is not root stays as it is.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    return fn();
  });
}

// With /proc hidden, as in a minimal container, a file its owner may not
// read has no descriptor name to change its mode through: the repair says
// /proc is missing, not that the script is, and the mode stays.
TEST_F(Repair, MakeExecutableWithoutProcSaysSo) {
  const fs::path script = box_.root / "script.sh";
  testkit::write_file(script, "#!/bin/sh\n");
  // The owner cannot read the file, but group and others can, so 0244 ought to become 0255 and a
  // chmod is attempted. With 0200 there would be nothing to change and /proc would not be needed.
  ASSERT_EQ(::chmod(script.c_str(), 0244), 0);
  struct stat info{};
  ASSERT_EQ(::lstat(script.c_str(), &info), 0);
  const std::string said = inChild([&]() -> std::string {
    // No capability is left after the mount: the owner's own bits decide,
    // as for a user without privilege.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // This version of the interface takes the capability sets in two halves, hence two elements;
    // all zero drops every capability.
    __user_cap_data_struct none[2]{};
    // The mount below stays inside this namespace, so the other processes keep their /proc. A
    // setup step that fails returns its own text, which then shows up in the comparison.
    if (!testkit::own_mount_namespace()) return "no mount namespace of its own";
    if (::mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) return "/proc could not be hidden";
    // Comes after the mount because mounting needs a capability. With privileges left, the first
    // open would succeed and the path through /proc would not be tried.
    if (::syscall(SYS_capset, &header, none) != 0) return "the capabilities could not be dropped";
    auto r = makeExecutable(script.string(), info);
    return r ? "made" : r.error().text;
  });
  EXPECT_EQ(said, "chmod " + script.string() +
                      ": /proc is not mounted, and a file its owner may not read changes mode only through it");
  EXPECT_EQ(modeOf(script), 0244u);
}

TEST_F(Repair, SudoWithoutSudoOrRoot) {
  // A directory every user may enter, away from the sandbox's private one.
  char tmpl[] = "/tmp/nexil-sudo-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path shared = tmpl;
  fs::permissions(shared, fs::perms(0777));
  fs::path empty = shared / "empty";
  fs::path withSudo = shared / "with-sudo";
  fs::create_directories(empty);
  fs::create_directories(withSudo);
  fs::permissions(empty, fs::perms(0755));
  fs::permissions(withSudo, fs::perms(0755));
  // Writes down its arguments and then fails as sudo does when it would need a password.
  testkit::write_file(withSudo / "sudo", "#!/bin/sh\necho \"$*\" >> " + (shared / "sudo.log").string() + "\necho 'a password is required' >&2\nexit 1\n",
                      fs::perms(0755));
  testkit::ScopedEnv env;

  env.set("PATH", empty.c_str());
  // Even when the tests run as root, the child does not, so sudo() cannot take its shortcut for
  // root.
  std::string text = asUser([&] {
    auto r = sudo(c_, {"touch", (shared / "made").string()});
    return r ? std::string("ok") : r.error().text;
  });
  // With no sudo on PATH, the text names the bare command.
  EXPECT_EQ(text, "needs root: touch " + (shared / "made").string());

  env.set("PATH", (withSudo.string() + ":/usr/bin:/bin").c_str());
  text = asUser([&] {
    auto r = sudo(c_, {"touch", (shared / "made").string()});
    return r ? std::string("ok") : r.error().text;
  });
  EXPECT_EQ(text, "needs root: sudo touch " + (shared / "made").string());
  // The checker may not ask, so -n has to come before the command. The error text above leaves it
  // out.
  EXPECT_EQ(testkit::read_file(shared / "sudo.log"), "-n touch " + (shared / "made").string() + "\n");
  EXPECT_FALSE(fs::exists(shared / "made"));
  fs::remove_all(shared);
}

TEST_F(Repair, CommandErrorAndUserctlTellWhatFailed) {
  // For anyone but root, sudo() would look for the real sudo, so this part is run as root only.
  if (::geteuid() == 0) {
    // As root the command runs itself.
    auto r = sudo(c_, {"sh", "-c", "echo first; echo 'last words  ' >&2; exit 3"});
    ASSERT_FALSE(r);
    // The last line came from standard error and ended in blanks, so this shows that both streams
    // are joined and the result trimmed.
    EXPECT_EQ(r.error().text, "last words");
  }
  auto quiet = commandError({"sh", "-c", "exit 4"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().text, "exit status 4");
  EXPECT_TRUE(commandError({"true"}));
  EXPECT_FALSE(commandError({"no-such-program-here"}));

  auto systemctl = box_.fake("systemctl");
  testkit::ScopedEnv env;
  env.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
  // The blank line and the indentation in front must go, and "more" must not be reported, since
  // userctl takes the first line where commandError takes the last.
  systemctl.answer_call(1, {.exit_code = 1, .err = "\n  Failed to set environment: denied\nmore\n"});
  systemctl.answer_call(2, {.exit_code = 1});
  // Output of a successful call is not an error.
  systemctl.answer_call(3, {.exit_code = 0, .out = "ignored\n"});
  auto first = userctl({"set-environment", "A=1"});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "Failed to set environment: denied");
  auto second = userctl({"set-environment", "A=1", "B=2"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "systemctl --user set-environment A=1 B=2 failed");
  EXPECT_TRUE(userctl({"daemon-reload"}));
  auto calls = systemctl.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].argv, (V{"systemctl", "--user", "daemon-reload"}));
}

TEST_F(Repair, RetireTurnsOffUnitsStartupLinesAndProcesses) {
  auto systemctl = box_.fake("systemctl");
  // Exit code 1 answers each call that has no answer of its own. The first call, "cat", succeeds,
  // so the unit counts as present; the disable gets the 1 and retire still goes on to the other
  // steps.
  systemctl.answer({.exit_code = 1});
  systemctl.answer_call(1, {.exit_code = 0, .out = "[Unit]\n"});
  testkit::ScopedEnv env;
  env.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
  fs::path config = box_.config / "niri" / "config.kdl";
  testkit::write_file(config, "spawn-at-startup \"sleep\" \"30\"\nspawn-at-startup \"waybar\"\n");
  // Lets retire take its step for user units.
  c_.usableUserSystemd = true;
  Children kids;
  pid_t sleeper = kids.start({"/bin/sleep", "30"});
  // The name "sleep" worked out here is what retire turns into sleep.service and looks for in the
  // start-up lines.
  auto p = listed(c_, sleeper, {"/bin/sleep", "30"});
  ASSERT_TRUE(p);
  auto r = retire(c_, {*p});
  EXPECT_TRUE(r) << r.error().text;
  EXPECT_FALSE(alive(sleeper));
  // The line for waybar stays, since only the names of the given processes count.
  EXPECT_EQ(testkit::read_file(config), "/-spawn-at-startup \"sleep\" \"30\"\nspawn-at-startup \"waybar\"\n");
  auto calls = systemctl.calls();
  // Two calls and no more: one looks for the unit, one disables it.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (V{"systemctl", "--user", "cat", "sleep.service"}));
  EXPECT_EQ(calls[1].argv, (V{"systemctl", "--user", "disable", "--now", "sleep.service"}));

}

TEST(Dig, FollowsObjectsOnly) {
  // The empty keys are there for the path ".", which splits into two empty pieces and so leads to
  // 2.
  nlohmann::json v = nlohmann::json::parse(R"({"a": "text", "b": {"c": {"d": 1}, "e": [1]}, "": {"": 2}})");
  struct Case {
    std::string path;
    std::optional<nlohmann::json> want;
  };
  // A path may stop at an object, as "b.c" does, but it cannot go on through a string ("a.b"), an
  // array ("b.e.0") or a number ("b.c.d.e").
  for (const Case& k : std::vector<Case>{{"a", "text"},
                                         {"a.b", std::nullopt},
                                         {"b.c.d", 1},
                                         {"b.c", nlohmann::json{{"d", 1}}},
                                         {"b.e.0", std::nullopt},
                                         {"b.x", std::nullopt},
                                         {".", 2},
                                         {"b.c.d.e", std::nullopt}}) {
    EXPECT_EQ(dig(v, k.path), k.want) << k.path;
  }
}

}  // namespace
}  // namespace nexil::doctor
