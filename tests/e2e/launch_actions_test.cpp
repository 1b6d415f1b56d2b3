// The shell's launch and power helpers end to end: the built nexil
// replaces itself with fake programs that record their own argv and
// environment, so what each started program saw is checked, not what
// nexil meant to start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

// Each test gets a fresh sandbox whose PATH holds only its fakes. Tests change box_.env or add and
// remove files between runs to steer which branch nexil takes, then read the recorded calls.
class LaunchHelpers : public testing::Test {
 protected:
  void SetUp() override {
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys_.string();
    // Only the fakes can be found: no test may reach a real program here.
    box_.env["PATH"] = box_.bin.string();
  }
  Result nexil(const V& args) const { return box_.run("nexil", args); }

  // A systemd-run that records its words and then runs the command after
  // "--", as a scope would.
  void scopeRunner() {
    // The loop drops words up to "--" and one more shift drops that too, so "--user ... --scope --
    // foot --server" ends as exec foot --server. Only shell built-ins are used besides the command
    // itself, because PATH offers nothing but fakes.
    testkit::write_file(box_.bin / "systemd-run",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (box_.root / "scope").string() +
                            "'\nwhile [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n",
                        fs::perms(0755));
  }

  testkit::Sandbox box_;
  // Initialised from box_, so it must stay declared after it: members are built in declaration
  // order.
  fs::path sys_ = box_.root / "sys";
};

TEST_F(LaunchHelpers, LaunchAppStartsInAScopeWithTheCleanedEnvironment) {
  auto foot = box_.fake("foot");
  scopeRunner();
  // This file's presence makes nexil use the manager and its scope; the second half of the test
  // removes it to get the direct start.
  testkit::write_file(box_.runtime / "systemd/private", "");
  // The manager's values replace the caller's for PATH and GDK_SCALE (2 becomes 1), but
  // XCURSOR_SIZE, set to empty by the caller, stays empty rather than becoming 24.
  box_.fake("systemctl").answer({.out = "PATH=" + box_.bin.string() + ":/opt/bin\nGDK_SCALE=1\nXCURSOR_SIZE=24\n"});
  box_.env["QT_SCALE_FACTOR"] = "2";
  box_.env["GDK_SCALE"] = "2";
  box_.env["XCURSOR_SIZE"] = "";
  box_.env["NEXIL_CLI"] = "/x/nexil";
  // The variables named in this list are removed from the program's environment along with the
  // list itself. The double space checks that an empty word between names does no harm.
  box_.env["NEXIL_SHELL_GPU_POLICY_VARS"] = "AMD_DEBUG  RADV_DEBUG";
  box_.env["AMD_DEBUG"] = "nohyperz";
  box_.env["DISPLAY"] = ":0";
  Result r = nexil({"__launch-app", "", "", "foot", "--server"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::split_lines(testkit::read_file(box_.root / "scope")),
            (V{"--user", "--quiet", "--collect", "--same-dir", "--scope", "--", "foot", "--server"}));
  auto calls = foot.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv.back(), "--server");
  const auto& env = calls[0].env;
  EXPECT_FALSE(env.contains("QT_SCALE_FACTOR"));
  EXPECT_FALSE(env.contains("NEXIL_CLI"));
  EXPECT_FALSE(env.contains("NEXIL_SHELL_GPU_POLICY_VARS"));
  EXPECT_FALSE(env.contains("AMD_DEBUG"));
  EXPECT_EQ(env.at("GDK_SCALE"), "1");
  EXPECT_EQ(env.at("XCURSOR_SIZE"), "");
  EXPECT_EQ(env.at("PATH"), box_.bin.string() + ":/opt/bin");
  EXPECT_EQ(env.at("_JAVA_AWT_WM_NONREPARENTING"), "1");

  // Without a manager the program is started directly, in DIR.
  fs::remove(box_.runtime / "systemd/private");
  // The old record has to go, or the check below would find the first run's file. The fake
  // systemd-run is still on PATH, so the file's absence shows that it wasn't called.
  fs::remove(box_.root / "scope");
  const fs::path dir = box_.root / "work";
  fs::create_directories(dir);
  r = nexil({"__launch-app", "Foot", dir.string(), "foot"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(box_.root / "scope"));
  calls = foot.calls();
  // Recorded calls add up across runs, so the second launch is at index 1.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].env.at("PWD"), dir.string());
}

TEST_F(LaunchHelpers, ExecAtAndMissingPrograms) {
  auto cmd = box_.fake("cmd");
  const fs::path dir = box_.root / "here";
  fs::create_directories(dir);
  ASSERT_EQ(nexil({"__exec-at", dir.string(), "cmd", "a b"}).status, 0);
  // A directory that doesn't exist doesn't stop the launch: the program still runs, only without
  // PWD claiming that directory.
  ASSERT_EQ(nexil({"__exec-at", (box_.root / "missing").string(), "cmd"}).status, 0);
  auto calls = cmd.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Element 0 is the program itself and is skipped. "a b" must arrive as one word, not split at
  // the space.
  EXPECT_EQ(V(calls[0].argv.begin() + 1, calls[0].argv.end()), V{"a b"});
  EXPECT_EQ(calls[0].env.at("PWD"), dir.string());
  EXPECT_NE(calls[1].env.count("PWD") ? calls[1].env.at("PWD") : "", (box_.root / "missing").string());

  Result r = nexil({"__exec-at", "", "nosuch"});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "nexil launch: exec: \"nosuch\": executable file not found in $PATH\n");
  // Bad usage exits 2 and prints nothing, unlike the missing program above. Among the cases, 1 is
  // refused as a parent process ID just as abc is, and --firmware-setup is accepted only with
  // reboot.
  for (const V& args : {V{"__exec-at", "/tmp"}, V{"__parent-bound", "1", "cmd"}, V{"__parent-bound", "abc", "cmd"},
                        V{"__launch-app", "", ""}, V{"__open-directory", ""}, V{"__open-directory", "a", "b"},
                        V{"__power"}, V{"__power", "halt"}, V{"__power", "suspend", "--firmware-setup"},
                        V{"__power", "reboot", "--firmware-setup", "x"}}) {
    r = nexil(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(LaunchHelpers, AParentBoundProgramDiesWithItsParent) {
  // Python stands in as the parent: it passes its own process ID, starts the bound sleep, and
  // exits about a second later. poll() giving None just before that shows the child didn't die
  // early.
  const std::string script =
      "import subprocess, sys, time\n"
      "p = subprocess.Popen([sys.argv[1], '__parent-bound', str(__import__('os').getpid()), 'sleep', '60'],\n"
      "                     env={'PATH': '/usr/bin:/bin'})\n"
      "print(p.pid, flush=True)\n"
      "time.sleep(1)\n"
      "print(p.poll(), flush=True)\n";
  // Run without the fixture's environment, whose PATH holds only fakes, because this test needs
  // the real sleep.
  Result r = testkit::run_process(testkit::kPython, {"python3", "-c", script, (testkit::bin_dir() / "nexil").string()},
                                  {{"PATH", "/usr/bin:/bin"}}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const V lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "None");  // still running while its parent lived
  const std::string pid = lines[0];
  // Gone, or a zombie that nobody reaps in this container.
  auto alive = [&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The state letter is two characters past the last closing parenthesis: in "42 (sleep) Z 1"
    // that is index 9, so the state is at 11. Searching from the end copes with parentheses inside
    // the process name.
    const auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
  };
  // Waits at most about 5 seconds (100 times 50 ms), far less than the 60-second sleep, so the
  // child can't pass by finishing on its own.
  for (int i = 0; i < 100 && alive(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(alive());
}

TEST_F(LaunchHelpers, OpenDirectoryAndPowerGoToTheirPrograms) {
  auto gtk = box_.fake("gtk-launch");
  auto open = box_.fake("xdg-open");
  box_.fake("xdg-mime").answer({.out = "org.kde.dolphin.desktop\n"});
  ASSERT_EQ(nexil({"__open-directory", "/d"}).status, 0);
  const auto launched = gtk.calls();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(V(launched[0].argv.begin() + 1, launched[0].argv.end()), (V{"org.kde.dolphin", "/d"}));
  // With no xdg-mime to name a file manager, the same command falls back to xdg-open, though
  // gtk-launch is still there.
  fs::remove(box_.bin / "xdg-mime");
  ASSERT_EQ(nexil({"__open-directory", "/d"}).status, 0);
  ASSERT_EQ(open.calls().size(), 1u);
  EXPECT_EQ(open.calls()[0].argv.back(), "/d");

  auto systemctl = box_.fake("systemctl");
  auto loginctl = box_.fake("loginctl");
  ASSERT_EQ(nexil({"__power", "reboot", "--firmware-setup"}).status, 0);
  // This directory under the fake system root decides the route: the run before it exists goes to
  // loginctl, the one after to systemctl. One call in each record shows that neither run tried
  // both.
  fs::create_directories(sys_ / "run/systemd/system");
  ASSERT_EQ(nexil({"__power", "reboot", "--firmware-setup"}).status, 0);
  const auto logind = loginctl.calls(), systemd = systemctl.calls();
  ASSERT_EQ(logind.size(), 1u);
  EXPECT_EQ(V(logind[0].argv.begin() + 1, logind[0].argv.end()), (V{"--ignore-inhibitors", "reboot", "--firmware-setup"}));
  ASSERT_EQ(systemd.size(), 1u);
  EXPECT_EQ(V(systemd[0].argv.begin() + 1, systemd[0].argv.end()), (V{"reboot", "--firmware-setup", "-i"}));
}

}  // namespace
