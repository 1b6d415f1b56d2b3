// `nexil cli setup-stages` as the setup script runs it: the probe, the
// stages of an install, the update status it records, and the silent
// usage error.
#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace {

using V = std::vector<std::string>;

TEST(SetupStagesWord, AnswersThroughTheCliTable) {
  testkit::Sandbox box;
  struct Case {
    V args;
    int status;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {{"--probe"}, 0, "setup-stages-v1\n"},
           {{"install", "false", "false", "false", "false", "false", "void"}, 0,
            "deps\nsystem\nfiles\nfinish\nvoid-login\n"},
           {{"update", "", "", "local", "", "", "", ""}, 0, "local\n"},
           {{"status", "failed:script"}, 0, ""},
           {{"install"}, 2, ""},
           {{}, 2, ""},
       }) {
    V all{"cli", "setup-stages"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    testkit::Result r = box.run("nexil", all);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
  }
  EXPECT_EQ(testkit::read_file(box.state / "quickshell/user/update-status"), "failed:script\n");
}

}  // namespace
