/*
 * Checks RealSystem by letting it start fake programs from a sandbox directory that is the whole
 * PATH. Each test scripts a fake's answer, calls Query or Run, then compares the result and the
 * recorded argument list, environment or number of calls. The fixture first fixes the user id and
 * clears variables that steer the runner, so results don't depend on who runs the tests or from
 * which shell.
 */
#include "nexil/deps/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/hooks.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Only the sandbox's fakes on PATH; the runner takes this process for an
// ordinary user even where the tests run as root.
class RealSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the effective user id cannot be set";
    env_.set("PATH", box_.bin.c_str());
    env_.set("NEXIL_TEST_EUID", "1000");
    // Inherited values would change what gets started: with NEXIL_EVENTS_FD set, sudo gains -n,
    // and with SKIP_ALLDEPS=true the runner starts nothing.
    for (const char* v : {"USE_ELEVATE", "SKIP_ALLDEPS", "NEXIL_EVENTS_FD", "DEBIAN_FRONTEND"}) env_.set(v, nullptr);
    for (const char* m : {"apt-get", "pacman", "dnf", "xbps-install"}) box_.fake(m);
  }
  // The NAME=value entries a fake's last call was started with, in order
  // and with repeats.
  V rawEnv(const std::string& name) {
    // back() needs a recorded call, so use this only after the fake has run.
    auto calls = box_.fake(name).calls();
    return testkit::split_nul(testkit::read_file(calls.back().record / "env"));
  }
  // Declared before env_, so it is destroyed after it and the sandbox outlives the PATH setting
  // that points into it.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
};

TEST_F(RealSystemTest, QueryAnswersWithOutputAndCodeAndNeverFails) {
  env_.set("LC_ALL", "de_DE.UTF-8");
  System sys = RealSystem();
  auto dpkg = box_.fake("dpkg-query");
  dpkg.answer({.out = "bash\tii \n", .err = "dpkg-query: no packages found matching nope\n"});
  EXPECT_EQ(sys.Query("dpkg-query", {"-W", "bash"}), (QueryResult{"bash\tii \n", 0}));
  auto call = dpkg.calls().back();
  EXPECT_EQ(call.argv, (V{"dpkg-query", "-W", "bash"}));
  EXPECT_EQ(call.stdin_text, "");
  V env = rawEnv("dpkg-query");
  // Finding LC_ALL=C alone would not be enough: a leftover de_DE.UTF-8 entry beside it would leave
  // the choice to the tool, so the count must be exactly 1.
  EXPECT_EQ(std::ranges::count_if(env, [](const std::string& e) { return e.starts_with("LC_ALL="); }), 1);
  EXPECT_NE(std::ranges::find(env, "LC_ALL=C"), env.end());

  dpkg.answer({.exit_code = 1, .out = "half\n"});
  EXPECT_EQ(sys.Query("dpkg-query", {"-W"}), (QueryResult{"half\n", 1}));
  // With PATH holding only the sandbox, the script relies on the shell's builtin printf and kill.
  // Killing itself after printing shows that output written before a signal is kept, with code -1.
  testkit::script_fake(box_.bin / "xbps-query", "#!/bin/sh\nprintf 'part\\n'\nkill -9 $$\n");
  EXPECT_EQ(sys.Query("xbps-query", {"-p", "state", "x"}), (QueryResult{"part\n", -1}));
  // No fake was made for moss, so the PATH lookup fails and nothing is started.
  EXPECT_EQ(sys.Query("moss", {"pkg", "list"}), (QueryResult{"", 127}));
}

TEST_F(RealSystemTest, AQueryThatRunsOutOfTimeGivesNothingAnd124) {
  box_.fake("pacman").answer({.out = "early\n", .hang = true});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RealSystem(300ms).Query("pacman", {"-Sl"}), (QueryResult{"", 124}));
  // The bound lies well under the default limit of 30 seconds, so the test fails if the 300ms
  // passed in is ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(RealSystemTest, RunSendsPackageCommandsThroughThePrivilegedRunner) {
  System sys = RealSystem();
  // Run hands the child this process's own standard input, so a fake that read it to the end could
  // wait forever.
  auto sudo = box_.fake("sudo").answer({.read_stdin = false});
  EXPECT_TRUE(sys.Run("sudo", {"pacman", "-S", "--needed", "x"}));
  EXPECT_EQ(sudo.calls().back().argv, (V{"sudo", "pacman", "-S", "--needed", "x"}));

  // Under the installer's event pipe pacman gets sudo -n: the runner chose.
  env_.set("NEXIL_EVENTS_FD", "3");
  EXPECT_TRUE(sys.Run("sudo", {"pacman", "-Syu"}));
  EXPECT_EQ(sudo.calls().back().argv, (V{"sudo", "-n", "pacman", "-Syu"}));
  env_.set("NEXIL_EVENTS_FD", nullptr);

  // The exit status of sudo passes through the runner unchanged and ends up in the error text.
  sudo.answer({.exit_code = 3, .read_stdin = false});
  auto failed = sys.Run("sudo", {"apt-get", "install", "x"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "package transaction failed (exit 3)");

  // A manager alone is refused by the runner, which starts nothing.
  size_t before = sudo.calls().size();
  failed = sys.Run("sudo", {"pacman"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "package transaction failed (exit 2)");
  EXPECT_EQ(sudo.calls().size(), before);

  // The refusal here is exit 1 rather than 2. The count in `before` still holds, since neither
  // refused call reached sudo.
  env_.set("SKIP_ALLDEPS", "true");
  failed = sys.Run("sudo", {"xbps-install", "-y", "x"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "package transaction failed (exit 1)");
  EXPECT_EQ(sudo.calls().size(), before);
}

TEST_F(RealSystemTest, RunRunsAnythingElseAsItIsWithANoninteractiveDebconf) {
  System sys = RealSystem();
  // A value set beforehand shows that run replaces the variable instead of adding a second entry.
  env_.set("DEBIAN_FRONTEND", "readline");
  auto paru = box_.fake("paru").answer({.read_stdin = false});
  EXPECT_TRUE(sys.Run("paru", {"-S", "--needed", "--noconfirm", "x"}));
  EXPECT_EQ(paru.calls().back().argv, (V{"paru", "-S", "--needed", "--noconfirm", "x"}));
  V env = rawEnv("paru");
  EXPECT_EQ(std::ranges::count_if(env, [](const std::string& e) { return e.starts_with("DEBIAN_FRONTEND="); }), 1);
  EXPECT_NE(std::ranges::find(env, "DEBIAN_FRONTEND=noninteractive"), env.end());

  // sudo before anything but a package manager is run as it is.
  auto sudo = box_.fake("sudo").answer({.read_stdin = false});
  EXPECT_TRUE(sys.Run("sudo", {"groupadd", "--system", "i2c"}));
  EXPECT_EQ(sudo.calls().back().argv, (V{"sudo", "groupadd", "--system", "i2c"}));
  EXPECT_EQ(sudo.calls().back().env["DEBIAN_FRONTEND"], "noninteractive");

  paru.answer({.exit_code = 1, .read_stdin = false});
  EXPECT_EQ(sys.Run("paru", {"-S", "x"}), std::unexpected<std::string>("exit status 1"));
  // An end by signal has no exit status, so the error names the signal instead.
  testkit::script_fake(box_.bin / "yay", "#!/bin/sh\nkill -9 $$\n");
  EXPECT_EQ(sys.Run("yay", {"-S", "x"}), std::unexpected<std::string>("signal: killed"));
  EXPECT_EQ(sys.Run("makepkg", {"-si"}),
            std::unexpected<std::string>("exec: \"makepkg\": executable file not found in $PATH"));
}

}  // namespace
}  // namespace nexil::deps
