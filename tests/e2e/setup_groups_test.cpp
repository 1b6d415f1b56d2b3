// `nexil cli setup-groups`: the setup script's group membership, over fake
// account tools and a sudo that records what it was asked and runs nothing.
#include <gtest/gtest.h>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Answer;
using V = std::vector<std::string>;

// The fake account tools in SetUp describe one user and her groups, while sudo records the root
// commands without running them. A test therefore checks the decisions taken, and no group is
// really changed. The box has to be declared before sudo, whose initialiser uses it.
struct SetupGroups : testing::Test {
  testkit::Sandbox box;
  testkit::FakeProgram sudo = box.fake("sudo");

  void SetUp() override {
    // alice's account has video, her session (older) not even that.
    testkit::script_fake(box.bin / "id",
                         "#!/bin/sh\n"
                         "case \"$*\" in\n"
                         "  -un) echo alice ;;\n"
                         "  -nG) echo alice wheel ;;\n"
                         "  '-nG alice') echo alice wheel video ;;\n"
                         "  *) exit 1 ;;\n"
                         "esac\n");
    // A group exists unless getent.GROUP holds another exit code.
    testkit::script_fake(box.bin / "getent",
                         "#!/bin/sh\n"
                         "echo \"$*\" >> '" + (box.fakes / "getent.log").string() + "'\n"
                         "f='" + box.fakes.string() + "/getent.'\"$2\"\n"
                         "[ -e \"$f\" ] && exit \"$(cat \"$f\")\"\n"
                         "echo \"$2:x:40:\"\n");
    // These are reached through sudo, which runs nothing, so they need just exist.
    for (const char* tool : {"groupadd", "usermod"}) box.fake(tool);
    // Output on standard output for each root command, so a leak into the program's own answer
    // would be seen.
    sudo.answer({.out = "sudo talked\n"});
    box.env["NEXIL_TEST_EUID"] = "1000";
  }

  // Makes the fake getent exit with the given code for one group. Code 2 is getent's answer for a
  // key that was not found; another code stands for a lookup that itself failed.
  void noGroup(const std::string& group, int code = 2) {
    testkit::write_file(box.fakes / ("getent." + group), std::to_string(code) + "\n");
  }
  testkit::Result run(V words) {
    words.insert(words.begin(), {"cli", "setup-groups"});
    return box.run("nexil", words);
  }
  // Drops the leading sudo word from each recorded call, leaving the root commands in the order
  // they were asked for.
  std::vector<V> elevated() const {
    std::vector<V> out;
    for (const auto& c : sudo.calls()) out.emplace_back(c.argv.begin() + 1, c.argv.end());
    return out;
  }
};

// Both i2c and bluetooth are missing, but just i2c is created; bluetooth is left out of the
// answer. The usermod list omits video, which the account already has, though the printed list
// still names it.
TEST_F(SetupGroups, CreatesAddsAndAsksForANewLogin) {
  noGroup("i2c");
  noGroup("bluetooth");
  auto r = run({"void", "true"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "video,i2c,input,network\ttrue\n");
  // The group has to exist before the user can be added to it, so the order of the two calls
  // matters.
  EXPECT_EQ(elevated(), (std::vector<V>{{"groupadd", "--system", "i2c"},
                                        {"usermod", "-aG", "i2c,input,network", "alice"}}));
  // What the root commands print stays off the answer the script reads.
  EXPECT_EQ(r.err, "sudo talked\nsudo talked\n");
  EXPECT_EQ(testkit::read_file(box.fakes / "getent.log"),
            "group video\ngroup i2c\ngroup input\ngroup network\ngroup bluetooth\n");
}

TEST_F(SetupGroups, ProbeMalformedWordsAndFailures) {
  auto probe = run({"--probe"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "setup-groups-v1\n");
  for (const V& words : {V{}, V{"arch"}, V{"void", "maybe"}, V{"void", "true", "x"}}) {
    auto r = run(words);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(words);
    EXPECT_EQ(r.out + r.err, "");
  }

  // Code 1 is not the code for a missing group, so the command gives up before it asks for any
  // root command instead of trying to create input.
  noGroup("input", 1);
  auto query = run({"arch", "false"});
  EXPECT_EQ(query.status, 1);
  EXPECT_EQ(query.out, "");
  EXPECT_EQ(query.err, "setup groups: cannot query group input (exit 1)\n");
  EXPECT_TRUE(sudo.calls().empty());

  // Without this file getent finds input again, so the next run gets past the lookup and fails in
  // groupadd.
  fs::remove(box.fakes / "getent.input");
  noGroup("video");
  sudo.answer({.exit_code = 4});
  auto made = run({"arch", "false"});
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "setup groups: groupadd failed (exit 4)\n");
  // A failed groupadd ends the run: no usermod follows.
  EXPECT_EQ(elevated(), (std::vector<V>{{"groupadd", "--system", "video"}}));
}

}  // namespace
