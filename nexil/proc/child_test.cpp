/*
 * Checks Run and LookPath against real processes and files: fake programs set up in a testkit
 * sandbox, and /bin/sh where signals matter. fakeSpec links the two by pointing a Spec at a
 * program in the sandbox and giving it the sandbox's environment.
 */
#include "nexil/proc/child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/testkit/testkit.h"

namespace nexil::proc {
namespace {

Spec fakeSpec(const testkit::Sandbox& box, const std::string& name, std::vector<std::string> args = {}) {
  Spec s;
  s.path = (box.bin / name).string();
  s.argv = {name};
  for (auto& a : args) s.argv.push_back(a);
  std::vector<std::string> env;
  for (const auto& [k, v] : box.env) env.push_back(k + "=" + v);
  s.env = env;
  s.in = Input::Null;
  return s;
}

TEST(Run, CapturesBothStreamsStatusAndEnvironment) {
  testkit::Sandbox box;
  auto f = box.fake("tool").answer({.exit_code = 7, .out = "to out", .err = "to err"});
  auto spec = fakeSpec(box, "tool", {"a", "b c"});
  spec.env->push_back("MARK=1");
  Result r = proc::Run(spec);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "to out");
  EXPECT_EQ(r.err, "to err");
  auto calls = f.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"tool", "a", "b c"}));
  EXPECT_EQ(calls[0].env.at("MARK"), "1");
}

TEST(Run, SignalEndsAndTimeLimit) {
  // A child ended by a signal reports it, not an exit status.
  Spec s{.path = "/bin/sh", .argv = {"sh", "-c", "kill -9 $$"}};
  Result r = proc::Run(s);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);

  testkit::Sandbox box;
  box.fake("slow").answer({.hang = true, .read_stdin = false});
  auto spec = fakeSpec(box, "slow");
  spec.timeout = std::chrono::milliseconds(300);
  auto t0 = std::chrono::steady_clock::now();
  r = proc::Run(spec);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  // The 5 second bound leaves wide room over the 300 ms limit for a slow machine, yet fails if Run
  // waits on the hung program.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Run, UnstartableProgramIsAnError) {
  Result r = proc::Run({.path = "/nonexistent/qs", .argv = {"qs"}});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, "exec /nonexistent/qs: no such file or directory");
}

TEST(Run, SpawnedChildGetsDefaultSigpipe) {
  // This program ignores SIGPIPE; a child must not inherit that.
  signal(SIGPIPE, SIG_IGN);
  Result r = proc::Run({.path = "/bin/sh", .argv = {"sh", "-c", "grep SigIgn /proc/self/status"}});
  // Restored before the assertions, since a failing ASSERT returns at once and would leave SIGPIPE
  // ignored for later tests.
  signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(r.exited);
  unsigned long mask = std::stoul(r.out.substr(r.out.find(':') + 1), nullptr, 16);
  // Signal n sits at bit n - 1 of the hex mask: SIGPIPE is 13, so bit 12, 0x1000, must be clear.
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0ul);
}

TEST(LookPath, SearchesAbsoluteElementsOnly) {
  testkit::Sandbox box;
  box.fake("xdg-open");
  testkit::write_file(box.root / "plain" / "xdg-open", "not executable", std::filesystem::perms(0644));
  // Four elements: an absolute one whose file has mode 0644, an empty one, a relative one, and the
  // bin directory last, so the search must pass over three before it matches.
  std::string path = (box.root / "plain").string() + "::relative:" + box.bin.string();
  EXPECT_EQ(LookPath("xdg-open", path), (box.bin / "xdg-open").string());
  EXPECT_EQ(LookPath("missing", path), std::nullopt);
  EXPECT_EQ(LookPath("", path), std::nullopt);
  // With a slash in the name, path_var plays no part, but the file must still be executable.
  EXPECT_EQ(LookPath((box.bin / "xdg-open").string(), ""), (box.bin / "xdg-open").string());
  EXPECT_EQ(LookPath((box.root / "plain" / "xdg-open").string(), ""), std::nullopt);
}

}  // namespace
}  // namespace nexil::proc
