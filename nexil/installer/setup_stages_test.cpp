/*
 * Runs the setup command in-process with string writers and checks exit code, standard output and
 * standard error together. A table covers the calls that only print an answer or are refused. A
 * second test covers the verb that writes to disk, with the state home pointed into a sandbox
 * through the environment.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/writer.h"
#include "nexil/installer/run.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

// One call and its answer: the arguments after the command's name, the exit code, and the whole of
// standard output. Standard error has no field because the table's loop expects it empty for each
// row, refused calls included.
struct Case {
  std::vector<std::string> args;
  int code;
  std::string out;
};

// The update rows also pin the order of the rules. The first one satisfies the tests for package,
// managed, pulled, untracked and current at once and must answer package; the next ones drop the
// leading matches. The row with TRUE, yes and "true " shows that only the exact word true counts.
TEST(SetupStages, AnswersTheScript) {
  const Case cases[] = {
      {{"--probe"}, 0, "setup-stages-v1\n"},
      {{"--probe", "x"}, 2, ""},
      {{}, 2, ""},
      {{"frobnicate"}, 2, ""},
      // install A B C D E F
      {{"install", "false", "false", "false", "false", "false", "arch"}, 0, "deps\nsystem\nfiles\nfinish\n"},
      {{"install", "", "", "", "", "", "void"}, 0, "deps\nsystem\nfiles\nfinish\nvoid-login\n"},
      {{"install", "true", "true", "false", "false", "false", "void"}, 0, "system\nfiles\n"},
      {{"install", "false", "false", "true", "false", "false", "void"}, 0, "system\nfiles\nfinish\nvoid-login\n"},
      {{"install", "false", "false", "false", "true", "true", "void"}, 0, "deps\nfinish\n"},
      {{"install", "TRUE", "yes", "1", "true ", "True", "arch"}, 0, "deps\nsystem\nfiles\nfinish\n"},
      {{"install", "true", "true", "true", "true", "true", "arch"}, 0, ""},
      {{"install", "a", "b", "c", "d", "e"}, 2, ""},
      {{"install", "a", "b", "c", "d", "e", "f", "g"}, 2, ""},
      // update U1 … U7
      {{"update", "true", "package-manager", "1", "0.0.0", "true", "v", "v"}, 0, "package\n"},
      {{"update", "false", "package-manager", "1", "", "", "", ""}, 0, "managed\n"},
      {{"update", "", "repo-setup", "1", "0.0.0", "true", "v", "v"}, 0, "pulled\n"},
      {{"update", "", "", "local", "0.0.0", "true", "", ""}, 0, "local\n"},
      {{"update", "", "", "0", "0.0.0", "true", "v", "v"}, 0, "untracked\n"},
      {{"update", "", "", "0", "0.0.0", "false", "v", "v"}, 0, "current\n"},
      {{"update", "", "", "0", "1.2.0", "true", "v", "w"}, 0, "sync\n"},
      {{"update", "", "", "", "", "", "", ""}, 0, "sync\n"},
      {{"update", "", "", "", "", "", ""}, 2, ""},
      {{"status", "a", "b"}, 2, ""},
      {{"status"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Brackets keep empty operands and trailing blanks visible in a failure: update with one empty
    // operand reads [update][].
    for (auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    base::proc::StringWriter out, err;
    EXPECT_EQ(SetupStagesCommand(c.args, out, err), c.code);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), "");
  }
}

TEST(SetupStages, StatusReplacesTheUpdateStatus) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("XDG_STATE_HOME", box.state.c_str());
  base::proc::StringWriter out, err;
  std::vector<std::string> args{"status", "failed:2:packages"};
  EXPECT_EQ(SetupStagesCommand(args, out, err), 0);
  // The operand is stored as given, with a newline added.
  EXPECT_EQ(testkit::read_file(updateStatusPath()), "failed:2:packages\n");
  EXPECT_EQ(out.text() + err.text(), "");

  // A status directory that cannot be made: the error, exit 1.
  testkit::write_file(box.root / "blocked" / "quickshell", "a file in the way\n");
  // Here quickshell is a regular file, so no status directory of that name can be made under the
  // new state home.
  env.set("XDG_STATE_HOME", (box.root / "blocked").c_str());
  EXPECT_EQ(SetupStagesCommand(args, out, err), 1);
  // The writers are shared with the first call, which left both empty, so what they hold now comes
  // from the failing call.
  EXPECT_EQ(out.text(), "");
  EXPECT_NE(err.text().find("quickshell"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().back(), '\n');
}

}  // namespace
}  // namespace nexil::installer
