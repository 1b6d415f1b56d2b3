/*
 * Runs real child processes through run() and run_niri() and checks their output, return codes,
 * time limits and error texts. Where Python's behaviour is the measure, the expected text comes
 * from a Python process, with the input sent as hex so that any byte gets through. Tests that
 * expect a child to run mostly go through ran(), those that expect an error call run() directly.
 * Several tests change state of the whole process, namely PATH, the SIGCHLD action and the
 * subreaper flag, so they must not run beside others in one process.
 */
#include "accel/niri/niriconfig/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// The check does not stop the test: after an error the caller goes on with an empty Ran, whose
// return code is 0. The error is read only when the check fails, since a result that holds a value
// has none.
Ran ran(const std::vector<std::string>& args, std::optional<int> timeout = std::nullopt) {
  auto r = run(args, timeout);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Ran{});
}

TEST(Run, BothStreamsFarPastAPipesCapacityArriveWhole) {
  // This is 2097152, the count written out in the script; the two must change together.
  constexpr std::size_t kSize = 2 << 20;
  // Both writers run at once, so neither stream may wait for the other.
  Ran r = ran(sh("head -c 2097152 /dev/zero | tr '\\0' o & head -c 2097152 /dev/zero | tr '\\0' e >&2; wait"), 30);
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.stdout, std::string(kSize, 'o'));
  EXPECT_EQ(r.stderr, std::string(kSize, 'e'));
}

TEST(Run, ReturnCodeIsTheStatusOrMinusTheSignal) {
  // A status of 255 must stay 255 and not turn into -1, which would read as a signal. Each script
  // runs without and with a limit.
  struct Case {
    const char* script;
    int code;
  } const cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -9}, {"kill -TERM $$", -15},
  };
  for (const auto& c : cases) {
    for (std::optional<int> limit : {std::optional<int>{}, std::optional<int>{5}}) {
      EXPECT_EQ(ran(sh(c.script), limit).returncode, c.code) << c.script << " limit " << limit.value_or(-1);
    }
  }
}

TEST(Run, InvalidUtf8IsReplacedAsPythonDecodes) {
  // The samples differ in how many U+FFFD they give: the cut-off \xe2\x82 gives one for both
  // bytes, the surrogate \xed\xa0\x80 gives three, the overlong \xc0\xaf two.
  const std::string bytes = "ok\xff\xfe|\xe2\x82|\xf0\x9f\x98|\xc3\xa9|\xed\xa0\x80|\xc0\xaf\n";
  std::string hex = testkit::hex(bytes);
  std::string printf_arg;
  // The bytes travel as octal escapes, so the arguments are plain ASCII and only the output is
  // invalid. The loop variable must be unsigned, or bytes from 0x80 up would be printed as
  // negative ints with far more digits.
  for (unsigned char c : bytes) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    printf_arg += buf;
  }
  Ran r = ran({"/usr/bin/printf", printf_arg}, 5);
  Ran e = ran(sh("printf '" + printf_arg + "' >&2"), 5);
  std::string expected = testkit::python(
      "import sys; sys.stdout.write(bytes.fromhex(sys.stdin.read().strip()).decode('utf-8', 'replace'))", hex);
  EXPECT_EQ(r.stdout, expected);
  EXPECT_EQ(e.stderr, expected);
}

TEST(Run, TimeOutTextIsPythonsForEveryArgument) {
  // The extra arguments after the script only become its $0, $1 and so on. They are there for
  // their quoting in the message: a single quote, both kinds, control characters, non-ASCII text
  // and a backslash.
  const std::vector<std::vector<std::string>> lists = {
      {"/bin/sleep", "5"},
      {"/bin/sh", "-c", "sleep 5", "it's"},
      {"/bin/sh", "-c", "sleep 5", "both ' and \"", "tab\there", "\x1b[31m", "é ✓ \xf0\x9f\x98\x80", "back\\slash"},
  };
  std::string input;
  // The added newline leaves an empty line after each list, which is where the Python script
  // splits them.
  for (const auto& args : lists) input += testkit::hex_lines(args) + "\n";
  // Every list with the limit of 0 and then 1 second, as Python prints it.
  std::string oracle = testkit::python(R"(import subprocess, sys
for block in sys.stdin.read().split('\n\n'):
    if not block.strip():
        continue
    args = [bytes.fromhex(h).decode('utf-8') for h in block.split('\n') if h]
    for limit in (0, 1):
        print(str(subprocess.TimeoutExpired(args, limit)))
)", input);
  std::vector<std::string> expected = testkit::split_lines(oracle);
  ASSERT_EQ(expected.size(), lists.size() * 2);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // The limit doubles as the offset into the pair of expected texts. A limit of 0 really runs
    // for a millisecond, yet the message must still say 0 seconds.
    for (int limit : {0, 1}) {
      auto t0 = Clock::now();
      auto r = run(lists[i], limit);
      auto took = Clock::now() - t0;
      ASSERT_FALSE(r.has_value()) << expected[i * 2 + limit];
      EXPECT_EQ(r.error(), expected[i * 2 + limit]);
      EXPECT_GE(took, seconds(limit));
      // The slack stays well below the 5 seconds of the sleep, so waiting for the child to end by
      // itself would fail.
      EXPECT_LT(took, seconds(limit) + milliseconds(1500)) << expected[i * 2 + limit];
    }
  }
}

// Reaps the orphans of this process's children, so that a grandchild that
// outlived its parent can be seen ending.
class Subreaper {
 public:
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Waits up to 5 seconds, 500 times 10 ms. The waitpid is needed because a dead but unreaped
// process still answers kill with signal 0. On failure the process is killed so that it does not
// outlive the test.
bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid || kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  kill(pid, SIGKILL);
  return false;
}

TEST(Run, AGrandchildHoldingThePipeDoesNotHoldTheCallPastTheLimit) {
  Subreaper reaper;
  auto t0 = Clock::now();
  // The shell ends at once; the sleep it leaves behind keeps both pipes.
  Ran r = ran(sh("sleep 30 & echo $!; echo gone >&2"), 1);
  auto took = Clock::now() - t0;
  EXPECT_LT(took, milliseconds(2500));
  // The child itself ended in time, so reaching the limit because of the open pipes is a normal
  // result and not a time-out error.
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.stderr, "gone\n");
  ASSERT_FALSE(r.stdout.empty());
  // It was in the child's group, which goes at the limit.
  EXPECT_TRUE(gone(static_cast<pid_t>(std::stol(r.stdout))));
}

// A session leader has its own pid as both group and session, so three equal numbers prove it.
TEST(Run, EveryChildHasASessionOfItsOwn) {
  // Fields 5 and 6 of /proc/<pid>/stat: process group and session.
  const std::string script = "read -r a b c d pgrp sid rest < /proc/$$/stat; echo $$ $pgrp $sid";
  for (std::optional<int> limit : {std::optional<int>{}, std::optional<int>{5}}) {
    Ran r = ran(sh(script), limit);
    long pid = 0, pgrp = 0, sid = 0;
    ASSERT_EQ(std::sscanf(r.stdout.c_str(), "%ld %ld %ld", &pid, &pgrp, &sid), 3) << r.stdout;
    EXPECT_EQ(pgrp, pid);
    EXPECT_EQ(sid, pid);
  }
}

TEST(Run, StartFailuresReadAsPythonsSubprocess) {
  testkit::Sandbox box;
  // The files fail at different points: the one without execute permission and the directory in
  // the PATH search, the two with a bad interpreter only when they are started. The error must
  // name the program as it was given, not the path found.
  testkit::write_file(box.bin / "not-executable", "#!/bin/sh\n", fs::perms(0644));
  testkit::write_file(box.bin / "no-interpreter", "just text\n", fs::perms(0755));
  testkit::write_file(box.bin / "bad-interpreter", "#!/nonexistent/sh\n", fs::perms(0755));
  fs::create_directories(box.bin / "a-directory");
  const std::string bin = box.bin.string();
  const std::vector<std::string> names = {
      "nexil-no-such-program", "not-executable",        "no-interpreter", "bad-interpreter",
      "a-directory",           bin + "/not-executable", bin + "/missing", "it's missing",
      std::string("nul\0byte", 8),
  };
  std::string oracle = testkit::python(R"(import subprocess, sys
for h in sys.stdin.read().split():
    try:
        subprocess.run([bytes.fromhex(h).decode('utf-8')], capture_output=True)
        print('started')
    except (OSError, ValueError) as e:
        print(str(e))
)", testkit::hex_lines(names), {{"PATH", bin + ":/usr/bin:/bin"}});
  std::vector<std::string> expected = testkit::split_lines(oracle);
  ASSERT_EQ(expected.size(), names.size());
  testkit::ScopedEnv env;
  // The same PATH as Python had. The later elements matter: a file that may not be executed does
  // not end the search, but its error wins over the plain not found at the end.
  env.set("PATH", (bin + ":/usr/bin:/bin").c_str());
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::optional<int> limit : {std::optional<int>{}, std::optional<int>{5}}) {
      auto r = run({names[i]}, limit);
      ASSERT_FALSE(r.has_value()) << expected[i];
      EXPECT_EQ(r.error(), expected[i]);
    }
  }
}

TEST(Run, AFailedWaitIsTheSystemsTextAndNumber) {
  // With SIGCHLD ignored the kernel reaps the child before we can.
  struct sigaction ign{}, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  for (std::optional<int> limit : {std::optional<int>{}, std::optional<int>{5}}) {
    auto r = run(sh("exit 3"), limit);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(r ? std::string("ran") : r.error(), "No child processes (os error 10)");
  }
  // Must be put back, or later tests in this process would lose their children's return codes.
  sigaction(SIGCHLD, &old, nullptr);
}

TEST(RunNiri, StrippedOutputAndCodeOrTheStartFailure) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("PATH", box.bin.c_str());
  // PATH holds only the sandbox, where no niri exists yet, so the call fails before anything
  // starts and is missing from the calls counted below.
  EXPECT_EQ(run_niri({"-j", "outputs"}), (std::pair<std::string, int>{"[Errno 2] No such file or directory: 'niri'", 1}));

  auto niri = box.fake("niri");
  // The ideographic space and \x1c both count as white space for Python, and the warning on
  // standard error must not reach the result.
  niri.answer({.exit_code = 0, .out = " \u3000{\"DP-1\": {}}\n\x1c", .err = "warning\n"});
  EXPECT_EQ(run_niri({"-j", "outputs"}), (std::pair<std::string, int>{"{\"DP-1\": {}}", 0}));
  niri.answer({.exit_code = 1, .out = "\n", .err = "Error: no such output\n"});
  // A failing niri gives its own code and its empty output; its error text is dropped.
  EXPECT_EQ(run_niri({"output", "HDMI-A-1", "off"}), (std::pair<std::string, int>{"", 1}));
  auto calls = niri.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"niri", "msg", "-j", "outputs"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"niri", "msg", "output", "HDMI-A-1", "off"}));
}

}  // namespace
}  // namespace accel::niriconfig
