/*
 * Tests the environment and the retry rule of shell calls without a real shell. The environment
 * test compares shellIPCEnv with a session that had the display set in the ordinary way. The
 * fixture runs a fake qs program whose answers each test sets, and counts how often it was
 * started.
 */
#include "nexil/cmd/shell_call.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

using std::chrono::milliseconds;

// The child's environment is the session with the shell's display set, in
// byte order, whatever names sort next to WAYLAND_DISPLAY.
TEST(ShellIPCEnv, SessionWithTheShellsDisplay) {
  testkit::Sandbox box;
  const std::string run = box.runtime.string();
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = run + "/wayland-2.jay";
  // Strictly less leaves room for the terminating zero that strcpy writes.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  // bind creates the socket file, which is enough for this test; nothing connects to it.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Names that differ from WAYLAND_DISPLAY by a shorter or longer ending fall right beside its
  // place, where a wrong search would replace or misplace an entry.
  const std::vector<std::string> around = {"WAYLAND=a", "WAYLAND_DISPLAY0=b", "WAYLAND_DISPLAYX=c", "WAYLAND_DISPLA=d",
                                           "XDG_RUNTIME_DIR=" + run, "PATH=/usr/bin"};
  struct Case {
    std::vector<std::string> vars;
    std::string display;  // the entry expected, "" for none
  };
  // Under jay, wayland-2 becomes wayland-2.jay because that socket exists, while wayland-3 has no
  // such socket and stays. The last case has no display and expects no entry.
  for (const Case& c : {Case{{"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri"}, "wayland-1"},
                        Case{{"WAYLAND_DISPLAY=wayland-2", "XDG_CURRENT_DESKTOP=jay"}, "wayland-2.jay"},
                        Case{{"WAYLAND_DISPLAY=wayland-3", "XDG_CURRENT_DESKTOP=jay"}, "wayland-3"},
                        Case{{"XDG_CURRENT_DESKTOP=niri"}, ""}}) {
    std::vector<std::string> entries = c.vars;
    entries.insert(entries.end(), around.begin(), around.end());
    session::Env env = session::NewEnv(entries);
    session::Env expected = env;
    // Set on a copy is the plain way to the same result, and so the reference for the in-place
    // edit.
    if (std::string d = session::ShellDisplay(env); !d.empty()) expected.Set("WAYLAND_DISPLAY", d);
    std::vector<std::string> got = shellIPCEnv(env);
    EXPECT_EQ(got, expected.List()) << c.vars[0];
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    auto at = std::find_if(got.begin(), got.end(), [](const std::string& e) { return e.starts_with("WAYLAND_DISPLAY="); });
    // The prefix WAYLAND_DISPLAY= is 16 characters long, so the rest is the value.
    EXPECT_EQ(at == got.end() ? "" : at->substr(16), c.display) << c.vars[0];
  }
  close(sock);
}

class RunTargetCommandTest : public testing::Test {
 protected:
  // Runs the named program from the sandbox with fresh writers, so each call's output can be
  // checked alone.
  int run(const std::string& program = "qs") {
    auto make = [&] {
      base::proc::Spec s;
      s.path = (box_.bin / program).string();
      s.argv = {s.path, "ipc", "--pid", "1", "call", "overview", "toggle"};
      std::vector<std::string> env;
      for (const auto& [k, v] : box_.env) env.push_back(k + "=" + v);
      s.env = env;
      return s;
    };
    out_ = {};
    err_ = {};
    // The short delay keeps the retry tests quick.
    return runTargetCommand(make, base::proc::Input::Null, out_, err_, milliseconds(50));
  }
  testkit::Sandbox box_;
  // box_ has to be declared before qs_, as members are initialised in that order and the fake is
  // made in the sandbox.
  testkit::FakeProgram qs_ = box_.fake("qs");
  base::proc::StringWriter out_, err_;
};

TEST_F(RunTargetCommandTest, RetriesOnceWhileTheShellIsNotReady) {
  // The second text has spaces and a newline around it, so it matches only after trimming.
  for (std::string text : {"Target not found.", "  Not ready to accept queries yet.\n"}) {
    qs_.answer({.exit_code = 0, .out = "ok\n"});
    // Clears the calls recorded in the previous round, so that the count of two below covers this
    // round alone.
    std::filesystem::remove_all(box_.bin / ".fake-qs" / "calls");
    // Only the first call is refused; the second gets the general answer with status 0.
    qs_.answer_call(1, {.exit_code = 255, .err = text});
    EXPECT_EQ(run(), 0) << text;
    EXPECT_EQ(qs_.calls().size(), 2u) << text;
    EXPECT_EQ(out_.text(), "ok\n");
    EXPECT_EQ(err_.text(), "");  // the first attempt's output is dropped
  }
}

// Two refusals give the child's own status and text, and no third start.
TEST_F(RunTargetCommandTest, SecondRefusalIsFinal) {
  qs_.answer({.exit_code = 255, .err = "Target not found.\n"});
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(qs_.calls().size(), 2u);
  EXPECT_EQ(err_.text(), "Target not found.\n");
}

TEST_F(RunTargetCommandTest, NoRetryForOtherFailures) {
  struct Case {
    testkit::Answer answer;
    // Each case misses one condition for a retry: output is not empty, the message has a second
    // line, or the status is not 255. The last misses them all.
    int status;
  } cases[] = {
      {{.exit_code = 255, .out = "partial", .err = "Target not found."}, 255},
      {{.exit_code = 255, .err = "Target not found.\nNo function"}, 255},
      {{.exit_code = 1, .err = "Target not found."}, 1},
      {{.exit_code = 7, .out = "o", .err = "e"}, 7},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(box_.bin / ".fake-qs" / "calls");
    qs_.answer(c.answer);
    EXPECT_EQ(run(), c.status) << c.answer.err;
    // One recorded call proves that no second attempt was made.
    EXPECT_EQ(qs_.calls().size(), 1u) << c.answer.err;
    EXPECT_EQ(out_.text(), c.answer.out);
    EXPECT_EQ(err_.text(), c.answer.err);
  }
}

TEST_F(RunTargetCommandTest, UnstartableRuntime) {
  // No such program exists in the sandbox, so the start itself fails and gives status 1 with the
  // prefixed message.
  EXPECT_EQ(run("missing-qs"), 1);
  EXPECT_EQ(err_.text(), "nexil ipc: exec " + (box_.bin / "missing-qs").string() + ": no such file or directory\n");
}

}  // namespace
}  // namespace nexil::cmd
