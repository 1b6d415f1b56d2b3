// `nexil doctor` and the Void preflights as the built program answers
// them: the words that reach them, the usage, the probes, and where this
// build stops because the doctor's checks are not in it.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

using testkit::Result;
using V = std::vector<std::string>;

const std::string kStop = "nexil doctor: the doctor's checks are not built into this nexil yet\n";

class DoctorCommand : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(box_.config / "quickshell/nexil", "{}");
    fakeqs::noSystemRuntimes(box_);
  }

  Result nexil(const V& args) { return box_.run("nexil", args); }

  testkit::Sandbox box_;
};

TEST_F(DoctorCommand, HelpIsTheExactUsage) {
  // `nexil doctor --help` alone is the help tree's page; with an option
  // before it, or words after it, the command prints its own usage.
  for (const V& args : {V{"doctor", "--check", "--help"}, V{"doctor", "-h", "sound"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Usage: nexil doctor [--check] [--json] [-y] [--offline] [--only=N,M] [WHAT...]\n"
              "\n"
              "Checks the install and fixes what it can. With words, only what they name:\n"
              "nexil doctor wallpaper, nexil doctor sound.\n"
              "  --check     only check; change nothing\n"
              "  --json      print the report as JSON\n"
              "  -y          no questions\n"
              "  --only=N,M  just these steps\n"
              "  --offline   do not fetch the repo's remote\n"
              "  --fix-abi   rebuild Quickshell against the installed Qt\n"
              "  --perf      snapshot of graphics and media at runtime\n");
  }
}

TEST_F(DoctorCommand, UsageErrorsComeFirstAndChecksStopAtTheirBoundary) {
  Result r = nexil({"doctor", "--only=27"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, " ERROR  nexil doctor: no such step step=27 steps=1-26\n");

  for (const V& args : {V{"doctor"}, V{"doctor", "--json", "--check"}, V{"doctor", "sound"}, V{"doctor", "--perf"}}) {
    r = nexil(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kStop);
  }

  // The repair command runs the same doctor, with no arguments.
  r = nexil({"repair"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n== running doctor ==\n");
  EXPECT_EQ(r.err, kStop);
}

TEST_F(DoctorCommand, VoidPreflightWords) {
  struct Case {
    V args;
    int status;
    std::string out, err;
  };
  for (const Case& c : std::vector<Case>{
           {{"cli", "void-graphics", "--probe"}, 0, "void-graphics-v1\n", ""},
           {{"cli", "void-release-profile", "--probe"}, 0, "void-release-profile-v1\n", ""},
           {{"__void-graphics", "--probe"}, 0, "void-graphics-v1\n", ""},
           {{"__void-release-profile", "--probe"}, 0, "void-release-profile-v1\n", ""},
           {{"cli", "void-graphics", "extra"}, 2, "", ""},
           {{"__void-release-profile", "--probe", "extra"}, 2, "", ""},
           {{"cli", "void-graphics"}, 1, "", kStop},
           {{"__void-release-profile"}, 1, "", kStop},
       }) {
    Result r = nexil(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
}

}  // namespace
