/*
 * Checks runCompositorCommand against a fake program on a sandboxed PATH: what the child receives,
 * and how a failure is worded.
 */
#include "nexil/session/compositor_command.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

TEST(RunCompositorCommand, TheSessionIsTheWholeEnvironment) {
  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  scoped.set("PATH", box.env["PATH"].c_str());
  // Set in this process only; the exact match on the child's environment below fails if it leaks
  // through.
  scoped.set("NOT_FOR_THE_CHILD", "1");
  auto tool = box.fake("tool");
  auto r = runCompositorCommand(NewEnv({"WAYLAND_DISPLAY=wayland-1", "B=2"}), "tool", {"msg", "two words"});
  ASSERT_TRUE(r) << r.error();
  auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"tool", "msg", "two words"}));
  EXPECT_EQ(calls[0].env, (std::map<std::string, std::string>{{"B", "2"}, {"WAYLAND_DISPLAY", "wayland-1"}}));
}

TEST(RunCompositorCommand, AFailureCarriesTheOutput) {
  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  scoped.set("PATH", box.env["PATH"].c_str());
  // Trimming takes only the outer blanks, so the newline between the two streams survives: "  said
  // this\nand that\n\n" gives "said this\nand that".
  box.fake("tool").answer({.exit_code = 3, .out = "  said this\n", .err = "and that\n\n"});
  auto r = runCompositorCommand(NewEnv({}), "tool", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tool: exit status 3: said this\nand that");

  auto missing = runCompositorCommand(NewEnv({}), "no-such-tool", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no-such-tool: exec: \"no-such-tool\": executable file not found in $PATH: ");
}

}  // namespace
}  // namespace nexil::session
