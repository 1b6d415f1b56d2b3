/*
 * Checks the log form of environment pairs and the search for the shell. The search runs on a
 * made-up process tree in a sandbox, whose files belong to the test's user and so pass the owner
 * check.
 */
#include "accel/session/daemons/super_overview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::daemons {
namespace {

namespace fs = std::filesystem;

TEST(RenderPairs, ShowsThePairsAsTheLogDoes) {
  EXPECT_EQ(render_pairs({{"WAYLAND_DISPLAY", "wayland-1"}}), R"([("WAYLAND_DISPLAY", "wayland-1")])");
  EXPECT_EQ(render_pairs({{"A", "q\"b\\"}, {"B", ""}}), R"([("A", "q\"b\\"), ("B", "")])");
  EXPECT_EQ(render_pairs({}), "[]");
}

TEST(FindShell, MatchesTheShellsCommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool shell;
  } cases[] = {
      {{"qs", "-c", "nexil"}, true},
      {{"/usr/bin/quickshell", "-p", "/h/.config/quickshell/nexil/"}, true},
      {{"nexil-shell", "-p", "/x/nexil/sub"}, true},
      {{"qs", "-v", "-p", "/x/nexil"}, true},
      {{"qs", "-c", "other"}, false},
      {{"qs", "-p"}, false},
      {{"qs", "-p", "/x/nexilish"}, false},
      {{"qs", "-p", "/x/other", "-p", "/x/nexil"}, false},
      {{"sh", "-c", "nexil"}, false},
      {{"qs"}, false},
  };
  for (const auto& c : cases) {
    testkit::Sandbox box;
    std::string cmdline;
    // Each argument ends in a NUL, as in a real cmdline file.
    for (const auto& a : c.args) cmdline += a + std::string(1, '\0');
    testkit::write_file(box.root / "proc/4242/cmdline", cmdline);
    // A matching command line under a name that is not a number: were it considered, the rows that
    // expect no shell would fail.
    testkit::write_file(box.root / "proc/self/cmdline", std::string("qs\0-c\0nexil\0", 12));
    auto got = find_shell((box.root / "proc").string());
    EXPECT_EQ(got.has_value(), c.shell) << testing::PrintToString(c.args);
    if (got) {
      EXPECT_EQ(*got, 4242);
    }
  }
}

TEST(FindShell, OnlyTheUsersOwnProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a process directory to another user";
  testkit::Sandbox box;
  // The length 12 is given because the text holds NULs: 3 bytes for qs, 3 for -c and 6 for nexil,
  // each with its NUL.
  testkit::write_file(box.root / "proc/100/cmdline", std::string("qs\0-c\0nexil\0", 12));
  testkit::write_file(box.root / "proc/200/cmdline", std::string("qs\0-c\0nexil\0", 12));
  ASSERT_EQ(::chown((box.root / "proc/100").c_str(), 65534, 65534), 0);
  // Both entries match by command line, so only the owner check can rule out 100, whichever is
  // listed first.
  EXPECT_EQ(find_shell((box.root / "proc").string()), 200);
}

}  // namespace
}  // namespace accel::daemons
