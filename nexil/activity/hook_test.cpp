#include "nexil/activity/hook.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/testkit/fd_io.h"
#include "tests/testkit/session_bus.h"
#include "tests/testkit/testkit.h"

namespace nexil::activity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HookScript, PlaceholdersAndShells) {
  auto fish = Script("fish", 30, "/usr/bin/nexil");
  ASSERT_TRUE(fish);
  EXPECT_TRUE(fish->starts_with("# nexil hook fish: commands that run longer than 30s get a live notification.\n"
                                "# NEXIL_HOOK_AFTER (seconds) and NEXIL_HOOK_IGNORE (more programs to leave alone) "
                                "tune it.\n"));
  EXPECT_NE(fish->find("  '/usr/bin/nexil' __hook watch --after 30 --shell $fish_pid -- $argv[1] </dev/null "
                       ">/dev/null 2>&1 &\n"),
            std::string::npos);
  EXPECT_NE(fish->find("  printf %s $s >$run/nexil-hook-$__nexil_hook_pid 2>/dev/null\n"), std::string::npos);
  EXPECT_EQ(fish->find("@"), std::string::npos);
  EXPECT_TRUE(fish->ends_with("\n"));
  auto bash = Script("bash", 0, "/x/it's");
  ASSERT_TRUE(bash);
  EXPECT_NE(bash->find("{ '/x/it'\\''s' __hook watch --after 1 --shell $$ -- \"$1\" </dev/null >/dev/null 2>&1 & } "
                       "2>/dev/null\n"),
            std::string::npos);
  EXPECT_NE(bash->find("printf %s \"$s\" 2>/dev/null >\"$run/nexil-hook-$__nexil_hook_pid\"\n"), std::string::npos);
  auto zsh = Script("zsh", 5, "/n");
  ASSERT_TRUE(zsh);
  EXPECT_NE(zsh->find("'/n' __hook watch --after 5 --shell $$ -- \"$1\" </dev/null >/dev/null 2>&1 &!\n"),
            std::string::npos);
  EXPECT_NE(zsh->find("print -rn -- \"$s\" 2>/dev/null >\"$run/nexil-hook-$__nexil_hook_pid\"\n"), std::string::npos);
  EXPECT_EQ(Script("tcsh", 10, "/n").error(), "no hook for \"tcsh\" (bash, zsh or fish)");
  EXPECT_EQ(Script("Bash", 10, "/n").error(), "no hook for \"Bash\" (bash, zsh or fish)");
}

struct Shell {
  const char* name;
  const char* path;
  std::string run;  // after the script is loaded: one command typed, then the prompt
};
const Shell kShells[] = {
    // The DEBUG trap starts it for the first command after the arming.
    {"bash", "/bin/bash", "__nexil_hook_arm; sleep 0.3; (exit 3); __nexil_hook_end"},
    {"zsh", "/usr/bin/zsh", "__nexil_hook_start 'make -j8'; sleep 0.3; (exit 3); __nexil_hook_end"},
    {"fish", "/usr/bin/fish", "emit fish_preexec 'make -j8'; sleep 0.3; false; emit fish_postexec 'make -j8'"},
};

// The shell with its hook script (watcher `program`, after 7 s) loaded,
// one command typed and the prompt back.
testkit::Result runHooked(const testkit::Sandbox& box, const Shell& s, const fs::path& program,
                          const testkit::RunOptions& opts = {}) {
  if (!fs::exists(s.path)) ADD_FAILURE() << "install " << s.name << " (scripts/install-deps)";
  auto script = Script(s.name, 7, program.string());
  if (!script) ADD_FAILURE() << script.error();
  testkit::write_file(box.root / "hook", script.value_or(""));
  const std::string cmd = std::string(s.name == std::string("fish") ? "source " : ". ") + "'" +
                          (box.root / "hook").string() + "'; " + s.run;
  return box.run(s.path, {"-c", cmd}, opts);
}

// Each shell loads its script and starts the watcher of a typed command
// with the program path read back exactly, and writes the status file.
TEST(HookScript, ShellsStartTheWatcherAndWriteTheStatus) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "it's here";
  fs::create_directories(dir);
  const fs::path program = dir / "nexil";
  const fs::path args = box.root / "args";
  testkit::write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + args.string() +
                                   "'\necho >> '" + args.string() + "'\n");
  fs::permissions(program, fs::perms(0755));
  for (const Shell& s : kShells) {
    SCOPED_TRACE(s.name);
    fs::remove(args);
    auto r = runHooked(box, s, program);
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 50 && !fs::exists(args); ++i) std::this_thread::sleep_for(20ms);
    std::string got = testkit::read_file(args);
    EXPECT_TRUE(got.starts_with("[__hook][watch][--after][7][--shell][")) << got;
    EXPECT_TRUE(got.ends_with(s.name == std::string("bash") ? "][--][sleep 0.3]\n" : "][--][make -j8]\n")) << got;
    // The status file of the watcher's pid holds the exit status.
    bool found = false;
    for (const auto& e : fs::directory_iterator(box.runtime)) {
      if (!e.path().filename().string().starts_with("nexil-hook-")) continue;
      EXPECT_EQ(testkit::read_file(e.path()), s.name == std::string("fish") ? "1" : "3");
      fs::remove(e.path());
      found = true;
    }
    EXPECT_TRUE(found);
  }
}

// A relative XDG_RUNTIME_DIR is no runtime folder, as the program's own
// rule has it: the status goes where statusFile() looks for it, never
// below the shell's working directory.
TEST(HookScript, ARelativeRuntimeFolderIsIgnored) {
  testkit::Sandbox box;
  const fs::path program = box.root / "nexil";
  const fs::path pid = box.root / "pid";
  testkit::write_file(program, "#!/bin/sh\necho $$ > '" + pid.string() + "'\n");
  fs::permissions(program, fs::perms(0755));
  const fs::path work = box.root / "work";
  fs::create_directories(work / "rel/dir");
  for (const Shell& s : kShells) {
    SCOPED_TRACE(s.name);
    fs::remove(pid);
    testkit::RunOptions opts;
    opts.cwd = work;
    opts.env["XDG_RUNTIME_DIR"] = "rel/dir";
    runHooked(box, s, program, opts);
    for (int i = 0; i < 250 && !fs::exists(pid); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(pid)) << "the watcher never started";
    EXPECT_TRUE(fs::is_empty(work / "rel/dir"));
    // Where the program reads it: the same fallback. A status written
    // there by this test is taken away again.
    testkit::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", "rel/dir");
    const fs::path status = statusFile(static_cast<pid_t>(std::stol(testkit::read_file(pid))));
    EXPECT_EQ(status.parent_path(), "/run/user/" + std::to_string(::getuid()));
    if (fs::is_directory(status.parent_path())) {
      EXPECT_EQ(testkit::read_file(status), s.name == std::string("fish") ? "1" : "3");
      fs::remove(status);
    }
  }
}

TEST(HookIgnored, Table) {
  testkit::ScopedEnv env;
  env.set("NEXIL_HOOK_IGNORE", nullptr);
  struct Case {
    std::string line;
    bool ignored;
  } cases[] = {
      {"sudo -E env FOO=1 make", false},
      {"nvim file", true},
      {"/usr/bin/less x", true},
      {"nexil run -- make", true},
      {"/opt/nexil run x", true},
      {"nexil update", false},
      {"", true},
      {"sudo -E", true},
      {"time nice python3 -m http.server", true},
      {"nice -n 5 python3", false},
      {"cargo build", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Ignored(c.line), c.ignored) << c.line;
  env.set("NEXIL_HOOK_IGNORE", " make\tninja ");
  EXPECT_TRUE(Ignored("make all"));
  EXPECT_TRUE(Ignored("env X=1 ninja"));
  EXPECT_FALSE(Ignored("cargo build"));
}

TEST(HookStatusFile, RuntimeDirectory) {
  testkit::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", "/tmp/rt");
  EXPECT_EQ(statusFile(42), "/tmp/rt/nexil-hook-42");
  for (const char* ignored : {"", "rel/dir"}) {
    env.set("XDG_RUNTIME_DIR", ignored);
    EXPECT_EQ(statusFile(42), "/run/user/" + std::to_string(::getuid()) + "/nexil-hook-42") << ignored;
  }
}

TEST(HookWatch, WordsAndNoShell) {
  EXPECT_EQ(Hook(std::vector<std::string>{}), 2);
  EXPECT_EQ(Hook(std::vector<std::string>{"look"}), 2);
  EXPECT_EQ(Hook(std::vector<std::string>{"watch", "--after", "1", "--", "make"}), 0);
  EXPECT_FALSE(interruptForeground(::getpid()));  // no terminal: no foreground group
}

struct Watcher : ::testing::Test {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  pid_t shell = -1;
  void SetUp() override {
    env.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    env.set("NEXIL_HOOK_AFTER", "0");  // one second
    shell = ::fork();
    if (shell == 0) {
      ::execl("/bin/sleep", "sleep", "30", nullptr);
      ::_exit(127);
    }
  }
  void TearDown() override {
    if (shell > 0) {
      ::kill(shell, SIGKILL);
      ::waitpid(shell, nullptr, 0);
    }
  }
  // Runs the watcher as this process would (its own pid names the file).
  int watch(const std::string& command) {
    return Hook(std::vector<std::string>{"watch", "--after", "10", "--shell", std::to_string(shell), "--", command});
  }
};

TEST_F(Watcher, ACommandDoneBeforeTheThresholdShowsNothing) {
  testkit::SessionBus bus(box, "normal");
  const std::string status = statusFile(::getpid());
  testkit::write_file(status, "0");
  EXPECT_EQ(watch("make"), 0);
  EXPECT_FALSE(fs::exists(status));
  EXPECT_TRUE(bus.calls().empty());
}

TEST_F(Watcher, ALongCommandThenItsOutcome) {
  testkit::SessionBus bus(box, "normal");
  const std::string status = statusFile(::getpid());
  std::thread shell_side([&] {
    // As a redirect writes: the file first, the status a moment later.
    std::this_thread::sleep_for(1500ms);
    testkit::fd::write_file(status, "");
    std::this_thread::sleep_for(700ms);
    testkit::fd::write_file(status, " 3\n");
  });
  EXPECT_EQ(watch("/usr/bin/make -j8"), 0);
  shell_side.join();
  auto calls = bus.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_NE(calls.front().find(R"("summary": "make -j8", "body": "0:01")"), std::string::npos) << calls.front();
  EXPECT_NE(calls.back().find(R"("body": "Failed with exit 3 after 0:02")"), std::string::npos) << calls.back();
  EXPECT_FALSE(fs::exists(status));
}

TEST_F(Watcher, AGoneShellClosesTheNotification) {
  testkit::SessionBus bus(box, "normal");
  std::thread shell_side([&] {
    std::this_thread::sleep_for(1600ms);
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    shell = -1;
  });
  EXPECT_EQ(watch("make"), 0);
  shell_side.join();
  auto calls = bus.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back(), R"({"close": 1})");
}

// A close that comes half a tick before the clock shows a new second is
// the last word: no update shows the notification again, and the outcome
// still comes.
TEST_F(Watcher, AClosedNotificationIsNotShownAgain) {
  testkit::SessionBus bus(box, "normal");
  const std::string status = statusFile(::getpid());
  const auto t0 = std::chrono::steady_clock::now();
  std::thread user_side([&] {
    // The first update goes out once the bus is reached after the
    // threshold; the clock's next one at the first tick (every 200 ms from
    // the start) a second after the first, seen here a moment after it
    // went.
    const auto limit = t0 + 10s;
    while (!fs::exists(bus.record) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    const auto after = std::chrono::steady_clock::now() - t0 + 1s;
    const auto tick = 200ms * ((after + 200ms - 1ns) / 200ms);
    std::this_thread::sleep_until(t0 + tick - 100ms);
    ::kill(bus.server->pid, SIGUSR1);
    std::this_thread::sleep_until(t0 + tick + 500ms);
    testkit::fd::write_file(status, "0");
  });
  EXPECT_EQ(watch("make"), 0);
  user_side.join();
  auto calls = bus.calls();
  auto closed = std::find(calls.begin(), calls.end(), R"({"user-closed": 1})");
  ASSERT_NE(closed, calls.end()) << testing::PrintToString(calls);
  EXPECT_NE(calls.front().find(R"("body": "0:01")"), std::string::npos) << calls.front();
  ASSERT_EQ(calls.end() - closed, 2) << testing::PrintToString(calls);  // the outcome alone
  EXPECT_NE(calls.back().find(R"("body": "Done in 0:0)"), std::string::npos) << calls.back();
}

// A threshold too large for the clock to add means never, not one that
// has passed already.
TEST_F(Watcher, AThresholdPastTheClockIsNever) {
  testkit::SessionBus bus(box, "normal");
  const std::string status = statusFile(::getpid());
  for (const char* after : {"9223372037", "9300000000", "18446744073", "9223372036854775807"}) {
    env.set("NEXIL_HOOK_AFTER", after);
    std::thread shell_side([&] {
      std::this_thread::sleep_for(1500ms);
      testkit::fd::write_file(status, "0");
    });
    EXPECT_EQ(watch("make"), 0) << after;
    shell_side.join();
    EXPECT_FALSE(fs::exists(status)) << after;
    EXPECT_TRUE(bus.calls().empty()) << after << testing::PrintToString(bus.calls());
  }
}

TEST(HookThreshold, SignedDecimalsThatFit64Bits) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  } cases[] = {
      {"10", 10},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {" 5", std::nullopt},
      {"5s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Threshold(c.text), c.value) << c.text;
}

TEST_F(Watcher, AnIgnoredProgramIsNeverShown) {
  testkit::SessionBus bus(box, "normal");
  const std::string status = statusFile(::getpid());
  std::thread shell_side([&] {
    std::this_thread::sleep_for(1500ms);
    testkit::fd::write_file(status, "0");
  });
  EXPECT_EQ(watch("vim notes"), 0);
  shell_side.join();
  EXPECT_TRUE(bus.calls().empty());
}

}  // namespace
}  // namespace nexil::activity
