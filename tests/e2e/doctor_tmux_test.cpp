// `nexil doctor` on a real terminal, where it may ask: before the Qt step
// it warns of a Quickshell built for another Qt and starts the rebuild,
// unless it was told never to ask.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace {

using namespace std::chrono_literals;
using V = std::vector<std::string>;

class DoctorTmux : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
    fakeqs::installPayload(box_.config / "quickshell/nexil", "{}");
    fakeqs::noSystemRuntimes(box_);
    box_.fake("qs").answer({.out = "quickshell 0.2.0, built against Qt 6.8.2 (running 6.9.1)\n"});
  }
  void TearDown() override { pane_.stop(); }

  std::string run(const V& words) {
    pane_.stop();
    V argv = {(testkit::bin_dir() / "nexil").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    testkit::Result r = pane_.start(argv, box_.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pane_.waitStatus(20s).has_value()) << pane_.screen();
    return pane_.history();
  }

  testkit::Sandbox box_;
  testkit::TmuxPane pane_{box_.root / "pane", box_.env, 120, 40};
};

TEST_F(DoctorTmux, TheQtRebuildIsOfferedOnlyToSomeoneWhoCanAnswer) {
  const std::string warning =
      "  Quickshell was built for another Qt version: quickshell 0.2.0, built against Qt 6.8.2 (running 6.9.1)";
  std::string asked = run({"doctor", "--only=15"});
  EXPECT_NE(asked.find(warning), std::string::npos) << asked;
  EXPECT_NE(asked.find("  Quickshell uses Qt internals and asks to be rebuilt after every Qt update. Until then it "
                       "can crash."),
            std::string::npos)
      << asked;
  // The warning comes before the step it concerns.
  EXPECT_LT(asked.find(warning), asked.find("15  ")) << asked;

  // Without anyone to answer there is no warning ahead of the steps, only
  // the step's own line.
  for (const V& words : {V{"doctor", "--only=15", "-y"}, V{"doctor", "--only=15", "--check"}}) {
    std::string quiet = run(words);
    EXPECT_EQ(quiet.find("\n" + warning), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("15  "), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("✗ Quickshell was built for another Qt version: quickshell 0.2.0"), std::string::npos) << quiet;
  }
}

}  // namespace
