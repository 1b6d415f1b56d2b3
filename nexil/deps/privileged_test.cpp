/*
 * Checks which package commands are recognised, refused, skipped or run as root, with recording
 * fakes in a sandbox in place of sudo, pkexec and the package managers. A test builds a Machine,
 * adjusts its fakes and variables, sends a command through RunPackageCommand with run(), then
 * compares the exit code, the error text and the recorded calls. The set-up has to come before
 * run(), because the runner picks its route from PATH and the environment. Files serve as streams
 * in run(), so the terminal cases go other ways: one opens a pseudo-terminal, another starts this
 * same program again inside a tmux pane.
 */
#include "nexil/deps/privileged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "base/hooks.h"
#include "base/proc.h"
#include "tests/testkit/script_fake.h"
#include "nexil/deps/testing/on_files.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Started in a terminal pane by the pane test below, this test program runs
// the runner on its own streams, the pane's terminal, and ends.
[[maybe_unused]] const bool kPaneDriver = [] {
  // This runs while statics are initialised, before main, so in the pane no test is started. With
  // the variable unset or empty it gives false and the program goes on as a normal test run.
  const char* words = std::getenv("NEXIL_DEPS_PANE_DRIVER");
  if (words == nullptr || *words == '\0') return false;
  V argv = testkit::words(words);
  int code = RunPackageCommand(prebuilt::Context{}, "auto", argv, Streams{});
  std::printf("driver done %d\n", code);
  // _Exit flushes no stdio buffers, so without this flush the "driver done" line the pane test
  // waits for could be lost.
  std::fflush(stdout);
  std::_Exit(code);
}();

// The variables the runner reads, none of them set unless a case sets it.
constexpr const char* kRunnerVars[] = {"USE_ELEVATE",      "SKIP_ALLDEPS",     "NEXIL_EVENTS_FD",
                                       "DISPLAY",          "WAYLAND_DISPLAY",  "XDG_SESSION_TYPE",
                                       "DBUS_SESSION_BUS_ADDRESS", "DEBIAN_FRONTEND", "NEXIL_TEST_PROBE_LIMIT_MS"};

// A machine made of fakes: PATH holds only the sandbox's programs, every
// package manager there is a recording fake that changes nothing, and the
// runner takes this process for an ordinary user (the tests may run as
// root, where it would run the command itself).
class Machine {
 public:
  // With no argument the machine has sudo; a case that wants none has to pass an explicitly empty
  // list. The body can use box and env because members are initialised before it runs.
  explicit Machine(std::initializer_list<std::string> tools = {"sudo"}) {
    env.set("PATH", box.bin.c_str());
    env.set("NEXIL_TEST_EUID", "1000");
    // A null value unsets the variable, so the desktop session or terminal the tests are started
    // from cannot steer the runner's choice.
    for (const char* v : kRunnerVars) env.set(v, nullptr);
    for (const char* m : {"apt", "apt-get", "dpkg", "rpm", "pacman", "xbps-install", "dnf", "moss", "zypper"}) {
      box.fake(m);
    }
    for (const auto& t : tools) add(t);
  }

  // sudo and pkexec record and answer; su runs its -c line with the real
  // /bin/sh, as root's login shell would.
  void add(const std::string& tool) {
    // The recording fake is enough for the other tools: it never runs the command it is given.
    // That is why a package manager's own call list stays empty when sudo or pkexec was used.
    if (tool != "su") {
      box.fake(tool);
      return;
    }
    const std::string record = (box.root / "su.argv").string();
    // The words are stored with a NUL after each, since an argument may hold spaces or newlines.
    // The file is overwritten on each call, so it keeps the latest one. Exit 97 marks a call that
    // is not exactly "su - -c LINE". PATH is inherited, so a manager named in LINE resolves to its
    // fake.
    testkit::script_fake(box.bin / "su",
                         "#!/bin/sh\n"
                         "printf '%s\\0' \"$@\" > '" + record + "'\n"
                         "[ \"$1\" = - ] && [ \"$2\" = -c ] && [ $# = 3 ] || exit 97\n"
                         "exec /bin/sh -c \"$3\"\n");
  }

  // The argument vectors a fake was called with; none for a program that
  // is not there.
  std::vector<V> calls(const std::string& name) const {
    // The script records "$@", which leaves out the program name, so "su" is put in front to match
    // the form of the other fakes' vectors. At most one call is returned.
    if (name == "su") {
      if (!fs::exists(box.root / "su.argv")) return {};
      V argv = {"su"};
      for (auto& w : testkit::split_nul(testkit::read_file(box.root / "su.argv"))) argv.push_back(w);
      return {argv};
    }
    std::vector<V> out;
    // A tool the case did not install has no record to read; an empty list lets a test expect "not
    // called" without knowing whether the tool exists.
    if (!fs::exists(box.bin / name)) return out;
    for (const auto& c : recorded(name)) out.push_back(c.argv);
    return out;
  }
  // The fake must have been called at least once, as back() on an empty vector is undefined. The
  // call is returned by value because the vector it comes from is a temporary.
  testkit::Call lastCall(const std::string& name) const { return recorded(name).back(); }

  using Ran = testing::Ran;
  // The command on files in the sandbox: `input` is its standard input.
  Ran run(const V& argv, std::string_view mode = "auto", const std::string& input = "",
          const prebuilt::Context& ctx = prebuilt::Context{}) {
    // Files are never terminals, so with USE_ELEVATE=true a command run this way depends on the
    // sudo ticket probe.
    return testing::runOnFiles(box.root, input,
                               [&](const Streams& s) { return RunPackageCommand(ctx, mode, argv, s); });
  }

  // Declared before env, so the environment object is destroyed first and the sandbox after it.
  // Both are public for tests that replace a fake or set a variable midway.
  testkit::Sandbox box;
  testkit::ScopedEnv env;

 private:
  std::vector<testkit::Call> recorded(const std::string& name) const {
    return testkit::FakeProgram(const_cast<testkit::Sandbox*>(&box), (box.bin / name).string()).calls();
  }
};

// Fixture for tests that depend on NEXIL_TEST_EUID. Inside this unnamed namespace its name hides
// the header's Privileged function type.
class Privileged : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running. Without the hooks the runner would go by
    // the real user id, and under root it would start the manager directly instead of through
    // sudo.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the effective user id cannot be set";
  }
};

// Neither of the PackageCommands tests runs a command or needs a chosen user id, so they also run
// in builds without the hooks.
TEST(PackageCommands, ManagersAndWhatInstalls) {
  for (std::string_view m : {"apt", "apt-get", "dnf", "rpm", "dpkg", "moss", "pacman", "zypper", "xbps-install"})
    EXPECT_TRUE(packageManager(m)) << m;
  // The match is on the whole word and its case: "Pacman" and "apt-cache" are refused, and so is
  // the empty word.
  for (std::string_view w : {"", "sudo", "paru", "yay", "flatpak", "xbps-query", "Pacman", "apt-cache"})
    EXPECT_FALSE(packageManager(w)) << w;

  // Pins the verdicts that SKIP_ALLDEPS relies on. The operation may follow an option, as in
  // "apt-get -y install x", and case counts: "--sync" installs, "--Sync" does not. An empty vector
  // has to give false without its first word being read.
  const std::pair<V, bool> cases[] = {
      {{}, false},
      {{"xbps-install"}, false},
      {{"pacman"}, false},
      {{"pacman", "-Syu"}, true},
      {{"pacman", "-S", "--needed", "x"}, true},
      {{"pacman", "-U", "x.pkg.tar.zst"}, true},
      {{"pacman", "--sync", "x"}, true},
      {{"pacman", "--noconfirm", "--upgrade", "x"}, true},
      {{"pacman", "-Qq"}, false},
      {{"pacman", "-T", "x"}, false},
      {{"pacman", "--Sync", "x"}, false},
      {{"pacman", "-Rns", "x"}, false},
      {{"apt-get", "update"}, false},
      {{"apt-get", "install", "x"}, true},
      {{"apt-get", "-y", "install", "x"}, true},
      {{"apt", "in", "x"}, true},
      {{"dnf", "makecache"}, false},
      {{"dnf", "install", "-y", "x"}, true},
      {{"zypper", "in", "x"}, true},
      {{"zypper", "refresh"}, false},
      {{"rpm", "-ivh", "x.rpm"}, true},
      {{"rpm", "-Uvh", "x.rpm"}, true},
      {{"rpm", "-q", "x"}, false},
      {{"dpkg", "--install", "x.deb"}, true},
      {{"dpkg", "--upgrade", "x.deb"}, true},
      {{"dpkg", "-l"}, false},
      {{"dpkg", "--force-all", "-i", "x.deb"}, false},
      {{"moss", "sync"}, true},
      {{"moss", "pkg", "add", "x"}, true},
      {{"moss", "repo", "update"}, false},
      {{"xbps-install", "-S"}, true},
      {{"sudo", "install"}, false},
  };
  for (const auto& [argv, want] : cases) EXPECT_EQ(packageInstalls(argv), want) << ::testing::PrintToString(argv);
}

TEST(PackageCommands, ShellArgQuotesEveryWord) {
  EXPECT_EQ(shellArg("pacman"), "'pacman'");
  // An empty word still needs its pair of quotes, else the shell would drop the argument and shift
  // those after it.
  EXPECT_EQ(shellArg(""), "''");
  EXPECT_EQ(shellArg("it's"), "'it'\\''s'");
  EXPECT_EQ(shellArg("a b"), "'a b'");
  // Traced: the opening quote, '\'' for the first single quote, the double quote unchanged, '\''
  // for the second one, then the closing quote.
  EXPECT_EQ(shellArg(R"('"')"), R"(''\''"'\''')");
}

TEST_F(Privileged, RefusesWhatIsNotAPackageCommandAndStartsNothing) {
  Machine m({"sudo", "pkexec"});
  // Each row breaks one condition: an unknown program, a manager with no argument, no words at
  // all, sudo as the first word, and two modes other than auto and sudo.
  const std::pair<V, std::string_view> cases[] = {
      {{"foo", "bar"}, "auto"},
      {{"pacman"}, "auto"},
      {{}, "auto"},
      {{"sudo", "pacman", "-S", "x"}, "auto"},
      {{"pacman", "-S", "x"}, "root"},
      {{"pacman", "-S", "x"}, ""},
  };
  for (const auto& [argv, mode] : cases) {
    auto r = m.run(argv, mode);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(argv) << " " << mode;
    EXPECT_EQ(r.err, "dependency provider: expected a supported package-manager command\n");
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop, since the one machine gathers the calls of all the rows; a start
  // in any of them would show here.
  for (const char* p : {"sudo", "pkexec", "pacman"}) EXPECT_TRUE(m.calls(p).empty()) << p;
}

TEST_F(Privileged, SkipAllDepsSkipsOnlyWhatInstalls) {
  Machine m;
  m.env.set("SKIP_ALLDEPS", "true");
  const std::pair<V, bool> cases[] = {
      {{"pacman", "-Syu"}, true},          {{"pacman", "-Qq"}, false},     {{"apt-get", "update"}, false},
      {{"apt-get", "install", "x"}, true}, {{"xbps-install", "-S"}, true}, {{"xbps-install", "-Su", "xbps"}, true},
  };
  // Collects the sudo calls expected from the rows that are not skipped, in order. Of the six rows
  // two run, "pacman -Qq" and "apt-get update", so a skipped install that was started anyway would
  // make the lists differ.
  std::vector<V> ran;
  for (const auto& [argv, skipped] : cases) {
    auto r = m.run(argv);
    std::string line;
    for (const auto& w : argv) line += (line.empty() ? "" : " ") + w;
    if (skipped) {
      EXPECT_EQ(r.code, 1) << line;
      EXPECT_EQ(r.err, "Skipped with --skip-deps: " + line + "\n");
    } else {
      EXPECT_EQ(r.code, 0) << line;
      EXPECT_EQ(r.err, "");
      V withSudo = argv;
      withSudo.insert(withSudo.begin(), "sudo");
      ran.push_back(withSudo);
    }
  }
  EXPECT_EQ(m.calls("sudo"), ran);

  // Only the exact word skips.
  m.env.set("SKIP_ALLDEPS", "1");
  EXPECT_EQ(m.run({"pacman", "-Syu"}).code, 0);
  EXPECT_EQ(m.calls("sudo").back(), (V{"sudo", "pacman", "-Syu"}));
}

TEST_F(Privileged, ChoosesHowToBecomeRoot) {
  const std::string noMeans =
      "No package-manager privilege escalation available; configure sudo or polkit and retry setup\n";
  struct Case {
    const char* name;
    std::vector<std::string> tools;
    std::map<std::string, std::string> env;
    V argv;
    std::string_view mode;
    // What the fakes answer to sudo -n true and pkexec --version.
    int ticketExit, versionExit;
    // An empty list demands that the program was not called; a program missing from the map is not
    // checked at all.
    std::map<std::string, std::vector<V>> want;  // calls of each program
    int code = 0;
    std::string err;
  };
  const V install = {"pacman", "-S", "x"};
  // Puts the means of becoming root in front of the command: {"sudo", "-n"} and "pacman -S x" give
  // "sudo -n pacman -S x".
  auto after = [](std::initializer_list<std::string> front, const V& argv) {
    V v(front);
    v.insert(v.end(), argv.begin(), argv.end());
    return v;
  };
  // The expected vectors hold the probes as well as the command, in call order, so a needless
  // "sudo -n true" or "pkexec --version" fails a row just as a wrong choice does.
  const Case cases[] = {
      {"root runs the command itself", {"sudo", "pkexec", "su"}, {{"NEXIL_TEST_EUID", "0"}, {"USE_ELEVATE", "true"}},
       install, "sudo", 0, 0, {{"pacman", {install}}, {"sudo", {}}, {"pkexec", {}}}},
      {"mode sudo", {"sudo", "pkexec"}, {{"USE_ELEVATE", "true"}}, install, "sudo", 0, 0,
       {{"sudo", {after({"sudo"}, install)}}, {"pkexec", {}}, {"pacman", {}}}},
      {"mode sudo without sudo", {"pkexec", "su"}, {}, install, "sudo", 0, 0,
       {{"pkexec", {}}, {"su", {}}, {"pacman", {}}}, 127,
       "dependency provider: exec: \"sudo\": executable file not found in $PATH\n"},
      {"USE_ELEVATE off a terminal with a ticket", {"sudo", "pkexec"}, {{"USE_ELEVATE", "true"}}, install, "auto", 0, 0,
       {{"sudo", {{"sudo", "-n", "true"}, after({"sudo"}, install)}}, {"pkexec", {}}}},
      {"USE_ELEVATE off a terminal without a ticket", {"sudo", "pkexec"}, {{"USE_ELEVATE", "true"}}, install, "auto", 1,
       0, {{"sudo", {{"sudo", "-n", "true"}}}, {"pkexec", {after({"pkexec"}, install)}}}},
      {"USE_ELEVATE without a ticket or pkexec", {"sudo"}, {{"USE_ELEVATE", "true"}}, install, "auto", 1, 0,
       {{"sudo", {{"sudo", "-n", "true"}, after({"sudo"}, install)}}}},
      {"USE_ELEVATE=1 is not true", {"sudo", "pkexec"}, {{"USE_ELEVATE", "1"}}, install, "auto", 0, 0,
       {{"sudo", {after({"sudo"}, install)}}, {"pkexec", {}}}},
      {"no sudo, a bus, pkexec that does not answer", {"pkexec", "su"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"}},
       install, "auto", 0, 1, {{"pkexec", {{"pkexec", "--version"}, after({"pkexec"}, install)}}, {"su", {}}}},
      {"no sudo, a graphical session, pkexec answers", {"pkexec", "su"}, {{"WAYLAND_DISPLAY", "wayland-1"}}, install,
       "auto", 0, 0, {{"pkexec", {{"pkexec", "--version"}, after({"pkexec"}, install)}}, {"su", {}}}},
      {"no sudo on a text console", {"pkexec", "su"}, {{"XDG_SESSION_TYPE", "tty"}}, install, "auto", 0, 0,
       {{"pkexec", {}}, {"su", {{"su", "-", "-c", "'pacman' '-S' 'x'"}}}, {"pacman", {install}}}},
      {"no sudo, pkexec without a session", {"pkexec"}, {}, install, "auto", 0, 0,
       {{"pkexec", {after({"pkexec"}, install)}}}},
      {"no sudo, X11 and only su", {"su"}, {{"XDG_SESSION_TYPE", "x11"}}, install, "auto", 0, 0,
       {{"su", {}}, {"pacman", {}}}, 1, noMeans},
      {"nothing at all", {}, {}, install, "auto", 0, 0, {{"pacman", {}}}, 1, noMeans},
      {"pacman under the event pipe", {"sudo"}, {{"NEXIL_EVENTS_FD", "3"}}, install, "auto", 0, 0,
       {{"sudo", {after({"sudo", "-n"}, install)}}}},
      {"dnf under the event pipe", {"sudo"}, {{"NEXIL_EVENTS_FD", "3"}}, {"dnf", "install", "x"}, "auto", 0, 0,
       {{"sudo", {{"sudo", "dnf", "install", "x"}}}}},
      {"plain sudo", {"sudo", "pkexec", "su"}, {{"DISPLAY", ":0"}, {"NEXIL_EVENTS_FD", ""}}, install, "auto", 0, 0,
       {{"sudo", {after({"sudo"}, install)}}, {"pkexec", {}}, {"su", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each row keeps calls and variables from one row out of the next. The list
    // is spelled out because the default argument would install sudo.
    Machine m(std::initializer_list<std::string>{});
    for (const auto& t : c.tools) m.add(t);
    for (const auto& [k, v] : c.env) m.env.set(k.c_str(), v.c_str());
    // The answer is for the first call, whichever that is: the probe where one is made, else the
    // install itself. Rows without a probe therefore use 0. The existence check matters because
    // fake() would create the program in a row meant to lack it.
    if (fs::exists(m.box.bin / "sudo")) m.box.fake("sudo").answer_call(1, {.exit_code = c.ticketExit});
    if (fs::exists(m.box.bin / "pkexec")) m.box.fake("pkexec").answer_call(1, {.exit_code = c.versionExit});
    auto r = m.run(c.argv, c.mode);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    for (const auto& [program, want] : c.want) EXPECT_EQ(m.calls(program), want) << program;
  }
}

TEST_F(Privileged, SuGetsOneLineThatARealShellReadsBackWordForWord) {
  Machine m({"su"});
  const std::string gone = (m.box.root / "gone").string();
  // Holds words a shell would split, expand or run if a quote were missing. /bin/touch is given by
  // its full path because PATH has no touch; a bare name would fail and leave the file absent even
  // with broken quoting.
  const V argv = {"pacman",      "-S", "it's", "a b",  "$(/bin/touch " + gone + ")", "`/bin/touch " + gone + "`",
                  "back\\slash", "*",  "",     "'\"'", "x;/bin/touch " + gone};
  auto r = m.run(argv);
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(m.calls("su").size(), 1u);
  // Four words: su, -, -c and one line holding the whole command.
  EXPECT_EQ(m.calls("su")[0].size(), 4u);
  // The shell started by the fake su has parsed the line by now, so equality shows that the empty
  // word and the inner quotes survived too.
  EXPECT_EQ(m.calls("pacman"), std::vector<V>{argv});
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(Privileged, DebianFrontendOnlyForAptAndNeverOverASetValue) {
  struct Case {
    V argv;
    const char* set;  // DEBIAN_FRONTEND before the run; null leaves it unset
    std::optional<std::string> want;
  };
  // For apt an empty value counts as unset and is replaced, while for dnf it is passed on as it
  // is.
  const Case cases[] = {
      {{"apt-get", "install", "x"}, nullptr, "noninteractive"},
      {{"apt", "install", "x"}, "", "noninteractive"},
      {{"apt-get", "install", "x"}, "readline", "readline"},
      {{"pacman", "-S", "x"}, nullptr, std::nullopt},
      {{"dnf", "install", "x"}, "", ""},
  };
  for (const Case& c : cases) {
    Machine m;
    m.env.set("DEBIAN_FRONTEND", c.set);
    // Shows that the command gets the caller's environment with the addition, not a new one
    // holding just DEBIAN_FRONTEND.
    m.env.set("NEXIL_MARKER", "kept");
    ASSERT_EQ(m.run(c.argv).code, 0);
    auto env = m.lastCall("sudo").env;
    auto at = env.find("DEBIAN_FRONTEND");
    // Keeps a missing variable (nullopt) apart from an empty one, which the pacman and dnf rows
    // need.
    EXPECT_EQ(at == env.end() ? std::nullopt : std::optional<std::string>(at->second), c.want)
        << ::testing::PrintToString(c.argv);
    EXPECT_EQ(env["NEXIL_MARKER"], "kept");
  }
}

TEST_F(Privileged, TheCommandWorksOnTheGivenStreamsAndItsEndIsTheCode) {
  Machine m;
  // A descriptor this process leaves open across exec does not reach the
  // command (as the installer's event pipe must not).
  int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are the command's own streams and would exist in it anyway, so the check
  // below means something only from 3 up.
  ASSERT_GE(leaked, 3);
  m.box.fake("sudo").answer({.exit_code = 3, .out = "installing\n", .err = "warning\n"});
  auto r = m.run({"apt-get", "install", "x"}, "auto", "yes\n");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "installing\n");
  EXPECT_EQ(r.err, "warning\n");
  EXPECT_EQ(m.lastCall("sudo").stdin_text, "yes\n");

  // The script looks for the descriptor among its own in /proc and exits 5 if it was inherited.
  testkit::script_fake(m.box.bin / "sudo",
                       "#!/bin/sh\n[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && exit 5\nexit 0\n");
  EXPECT_EQ(m.run({"pacman", "-S", "x"}).code, 0);
  ::close(leaked);

  // Ended by a signal: 128 and its number.
  testkit::script_fake(m.box.bin / "sudo", "#!/bin/sh\nkill -9 $$\n");
  // SIGKILL is 9, and 128 + 9 = 137.
  EXPECT_EQ(m.run({"pacman", "-S", "x"}).code, 137);

  // As root, a package manager that is not there cannot be started.
  m.env.set("NEXIL_TEST_EUID", "0");
  // The machine puts a fake for each manager on PATH, so this one has to be taken away. As root
  // there is no sudo in between, and the failed start is the manager's own.
  std::filesystem::remove(m.box.bin / "zypper");
  r = m.run({"zypper", "in", "x"});
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.err, "dependency provider: exec: \"zypper\": executable file not found in $PATH\n");
}

TEST_F(Privileged, EndingTheContextEndsTheCommand) {
  Machine m;
  // The fake would hang for good, so the run can end only through the context.
  m.box.fake("sudo").answer({.hang = true, .read_stdin = false});
  // The thread holds a copy of the context, and cancelling the copy ends the run that was given
  // the original. The returned jthread joins when its block ends.
  auto cancelAfter = [](prebuilt::Context ctx, std::chrono::milliseconds d) {
    return std::jthread([ctx, d] {
      std::this_thread::sleep_for(d);
      ctx.cancel();
    });
  };
  prebuilt::Context ctx;
  auto start = std::chrono::steady_clock::now();
  {
    auto canceller = cancelAfter(ctx, 200ms);
    // SIGTERM is 15, so the code is 143: the command was asked to stop and did.
    EXPECT_EQ(m.run({"pacman", "-S", "x"}, "auto", "", ctx).code, 128 + SIGTERM);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // One that will not stop when asked is killed.
  testkit::script_fake(m.box.bin / "sudo", "#!/bin/sh\ntrap '' TERM\nexec /bin/sleep 30\n");
  prebuilt::Context stubborn;
  start = std::chrono::steady_clock::now();
  {
    auto canceller = cancelAfter(stubborn, 100ms);
    EXPECT_EQ(m.run({"pacman", "-S", "x"}, "auto", "", stubborn).code, 128 + SIGKILL);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // An ended context starts nothing.
  auto r = m.run({"pacman", "-S", "x"}, "auto", "", ctx);
  // ctx was cancelled in the first half and stays so. The code is 127, as for a command that could
  // not be started, not 128 plus a signal.
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.err, "dependency provider: context canceled\n");
}

TEST_F(Privileged, AProbeThatNeverAnswersCountsAsFailed) {
  Machine m({"sudo", "pkexec"});
  m.env.set("USE_ELEVATE", "true");
  m.env.set("NEXIL_TEST_PROBE_LIMIT_MS", "300");
  // Only the first call, the ticket probe, hangs. The 300 ms limit ends it, it counts as "no
  // ticket", and the choice moves on to pkexec.
  m.box.fake("sudo").answer_call(1, {.hang = true, .read_stdin = false});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m.run({"pacman", "-S", "x"}).code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(m.calls("sudo"), (std::vector<V>{{"sudo", "-n", "true"}}));
  EXPECT_EQ(m.calls("pkexec"), (std::vector<V>{{"pkexec", "pacman", "-S", "x"}}));

  // The same for polkit's version probe.
  Machine polkit({"pkexec"});
  // There is no su here, so after its version probe times out pkexec is still used, and its second
  // call answers normally.
  polkit.env.set("NEXIL_TEST_PROBE_LIMIT_MS", "300");
  polkit.env.set("DISPLAY", ":1");
  polkit.box.fake("pkexec").answer_call(1, {.hang = true, .read_stdin = false});
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(polkit.run({"pacman", "-S", "x"}).code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(polkit.calls("pkexec"), (std::vector<V>{{"pkexec", "--version"}, {"pkexec", "pacman", "-S", "x"}}));
}

TEST_F(Privileged, ATerminalOnBothStreamsNeedsNoTicket) {
  // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal. The
  // master stays open until the end because closing it would hang up the side the command uses.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  Machine m({"sudo", "pkexec"});
  m.env.set("USE_ELEVATE", "true");
  // Both a terminal: sudo can ask there. Else its ticket probe fails.
  m.box.fake("sudo").answer({.exit_code = 1, .read_stdin = false}).answer_call(1, {.read_stdin = false});
  // Input and output are both the terminal, so the first sudo call is the install, the one call
  // set to succeed. A probe made first would use up that answer.
  EXPECT_EQ(RunPackageCommand(prebuilt::Context{}, "auto", V{"pacman", "-S", "x"}, Streams{tty, tty, file}), 0);
  ASSERT_EQ(m.calls("sudo"), (std::vector<V>{{"sudo", "pacman", "-S", "x"}}));
  // Output elsewhere: only a ticket would do, and there is none.
  EXPECT_EQ(RunPackageCommand(prebuilt::Context{}, "auto", V{"pacman", "-S", "x"}, Streams{tty, file, file}), 0);
  // Calls add up on the same machine, so the last one belongs to this second run: the probe, which
  // now gets exit 1 and sends the install to pkexec.
  EXPECT_EQ(m.calls("sudo").back(), (V{"sudo", "-n", "true"}));
  EXPECT_EQ(m.calls("pkexec"), (std::vector<V>{{"pkexec", "pacman", "-S", "x"}}));
  for (int fd : {master, tty, file}) ::close(fd);
}

// The command stays in the terminal's foreground group: sudo's password
// prompt reads the terminal instead of being stopped by it.
TEST_F(Privileged, ASudoPasswordPromptWorksOnTheTerminal) {
  ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  // A bare sandbox is enough: the variables go to the program in the pane, and this process keeps
  // its own environment.
  testkit::Sandbox box;
  const fs::path log = box.root / "sudo.log", typed = box.root / "typed";
  // Arguments are appended, so a probe before the install would leave a line of its own in the
  // log. The script exits 9 if no line can be read from the terminal.
  testkit::script_fake(box.bin / "sudo",
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$*\" >> '" + log.string() + "'\n"
                       "printf '[sudo] password for you: '\n"
                       "IFS= read -r pw || exit 9\n"
                       "printf '%s\\n' \"$pw\" > '" + typed.string() + "'\n");
  std::map<std::string, std::string> env = box.env;
  env["PATH"] = box.bin.string();
  env["NEXIL_TEST_EUID"] = "1000";
  env["USE_ELEVATE"] = "true";
  // Makes the program started below act as the driver, through the static initialiser at the top,
  // instead of running the tests again.
  env["NEXIL_DEPS_PANE_DRIVER"] = "pacman -S x";
  testkit::TmuxPane pane(box.root / "pane", box.env, 90, 20);
  ASSERT_EQ(pane.start({base::proc::OwnExecutable()}, env).status, 0);
  std::string prompt = pane.waitFor({"[sudo] password for you:"});
  // Typing starts only once the prompt is on the screen, and a failure here shows what the pane
  // held instead.
  ASSERT_NE(prompt.find("[sudo] password for you:"), std::string::npos) << prompt;
  pane.type("hunter2");
  pane.keys({"Enter"});
  std::string done = pane.waitFor({"driver done"});
  EXPECT_NE(done.find("driver done 0"), std::string::npos) << done;
  // The driver ends with the runner's code, so the pane's status has to agree with the printed 0.
  EXPECT_EQ(pane.waitStatus(), 0);
  // Asked on the terminal straight away: no ticket probe first.
  EXPECT_EQ(testkit::read_file(log), "pacman -S x\n");
  EXPECT_EQ(testkit::read_file(typed), "hunter2\n");
}

}  // namespace
}  // namespace nexil::deps
