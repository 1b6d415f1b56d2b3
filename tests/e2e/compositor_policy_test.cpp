// `nexil cli compositor-policy` as the setup script runs it: the probe, the
// refusal of arguments it does not know, a choice written and read back
// through the program, and Jay's path from the jay on the program's PATH.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

testkit::Result policy(const testkit::Sandbox& box, V args) {
  args.insert(args.begin(), {"cli", "compositor-policy"});
  return box.run("nexil", args);
}

TEST(CompositorPolicyWord, AnswersTheSetupScript) {
  testkit::Sandbox box;
  const std::string conf = (box.config / "nexil").string();
  fs::create_directories(conf);

  struct Case {
    V args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--probe"}, 0, "compositor-policy-v1\n", ""},
      {{"--probe", "extra"}, 2, "", "compositor-policy: invalid arguments\n"},
      {{"choice"}, 2, "", "compositor-policy: invalid arguments\n"},
      {{"choice", conf}, 0, "", ""},
      {{"choose", conf, "Niri"}, 1, "", "compositor-policy: invalid compositor choice \"Niri\"\n"},
      {{"choose", conf, "both"}, 0, "", ""},
      {{"choice", conf}, 0, "both\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = policy(box, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(testkit::read_file(fs::path(conf) / "compositor"), "both\n");

  box.fake("jay").answer({.out = (box.config / "jay/config.toml").string() + "\n"});
  auto path = policy(box, {"jay-path"});
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(path.out, (box.config / "jay/config.toml").string() + "\n");
  testkit::write_file(box.root / "jay-defaults/config.toml", "# shell\n");
  auto installed = policy(box, {"install-jay", (box.root / "jay-defaults").string(),
                                (box.config / "jay/config.toml").string()});
  EXPECT_EQ(installed.status, 0);
  EXPECT_EQ(installed.out, "installed\n");
  EXPECT_EQ(testkit::read_file(box.config / "jay/config.toml"), "# shell\n");
}

}  // namespace
