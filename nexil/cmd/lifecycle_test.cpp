#include "nexil/cmd/lifecycle.h"

#include <gtest/gtest.h>

namespace nexil::cmd {
namespace {

TEST(ParseLifecycle, Table) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    bool ok;
    std::string dir = "";
    bool foreground = false, quiet = false, debug = false;
  } cases[] = {
      {"start", {}, true},
      {"start", {"-c", "/a", "--config", "/b"}, true, "/b"},
      {"start", {"-c"}, false},
      {"start", {"-c", ""}, false},
      {"start", {"-q"}, false},
      {"restart", {"--quiet"}, true, "", false, true},
      {"run", {}, true, "", true},
      {"run", {"--daemon"}, true, "", false},
      {"run", {"--daemon", "--debug"}, true, "", true, false, true},
      {"run", {"--foreground", "-c", "/x"}, true, "/x", true},
      {"stop", {"--debug"}, false},
      {"start", {"now"}, false},
  };
  for (const auto& c : cases) {
    LifecycleOptions o = parseLifecycle(c.command, c.args);
    std::string what = c.command + " " + testing::PrintToString(c.args);
    EXPECT_EQ(o.ok, c.ok) << what;
    if (!c.ok) continue;
    EXPECT_EQ(o.configDir, c.dir) << what;
    EXPECT_EQ(o.foreground, c.foreground) << what;
    EXPECT_EQ(o.quiet, c.quiet) << what;
    EXPECT_EQ(o.debug, c.debug) << what;
  }
}

}  // namespace
}  // namespace nexil::cmd
