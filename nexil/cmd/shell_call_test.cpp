#include "nexil/cmd/shell_call.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

using std::chrono::milliseconds;

class RunTargetCommandTest : public testing::Test {
 protected:
  int run(const std::string& program = "qs") {
    auto make = [&] {
      base::proc::Spec s;
      s.path = (box_.bin / program).string();
      s.argv = {s.path, "ipc", "--pid", "1", "call", "overview", "toggle"};
      std::vector<std::string> env;
      for (const auto& [k, v] : box_.env) env.push_back(k + "=" + v);
      s.env = env;
      return s;
    };
    out_ = {};
    err_ = {};
    return runTargetCommand(make, base::proc::Input::Null, out_, err_, milliseconds(50));
  }
  testkit::Sandbox box_;
  testkit::FakeProgram qs_ = box_.fake("qs");
  base::proc::StringWriter out_, err_;
};

TEST_F(RunTargetCommandTest, RetriesOnceWhileTheShellIsNotReady) {
  for (std::string text : {"Target not found.", "  Not ready to accept queries yet.\n"}) {
    qs_.answer({.exit_code = 0, .out = "ok\n"});
    std::filesystem::remove_all(box_.bin / ".fake-qs" / "calls");
    qs_.answer_call(1, {.exit_code = 255, .err = text});
    EXPECT_EQ(run(), 0) << text;
    EXPECT_EQ(qs_.calls().size(), 2u) << text;
    EXPECT_EQ(out_.text(), "ok\n");
    EXPECT_EQ(err_.text(), "");  // the first attempt's output is dropped
  }
}

TEST_F(RunTargetCommandTest, SecondRefusalIsFinal) {
  qs_.answer({.exit_code = 255, .err = "Target not found.\n"});
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(qs_.calls().size(), 2u);
  EXPECT_EQ(err_.text(), "Target not found.\n");
}

TEST_F(RunTargetCommandTest, NoRetryForOtherFailures) {
  struct Case {
    testkit::Answer answer;
    int status;
  } cases[] = {
      {{.exit_code = 255, .out = "partial", .err = "Target not found."}, 255},
      {{.exit_code = 255, .err = "Target not found.\nNo function"}, 255},
      {{.exit_code = 1, .err = "Target not found."}, 1},
      {{.exit_code = 7, .out = "o", .err = "e"}, 7},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(box_.bin / ".fake-qs" / "calls");
    qs_.answer(c.answer);
    EXPECT_EQ(run(), c.status) << c.answer.err;
    EXPECT_EQ(qs_.calls().size(), 1u) << c.answer.err;
    EXPECT_EQ(out_.text(), c.answer.out);
    EXPECT_EQ(err_.text(), c.answer.err);
  }
}

TEST_F(RunTargetCommandTest, UnstartableRuntime) {
  EXPECT_EQ(run("missing-qs"), 1);
  EXPECT_EQ(err_.text(), "nexil ipc: exec " + (box_.bin / "missing-qs").string() + ": no such file or directory\n");
}

}  // namespace
}  // namespace nexil::cmd
