/*
 * Checks how git, gitStatus and worktreeGit build their command line and environment, and how they
 * report output and failure. The FakeGit fixture puts a shell script in place of git; a test
 * chooses its exit status through FAKE_GIT_STATUS, makes a call, and reads back the argv and env
 * files the script left in the sandbox. The last test uses the real git, to compare the error text
 * with git's own words.
 */
#include "nexil/updatecheck/git.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "tests/testkit/testkit.h"

namespace nexil::updatecheck {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// A git stand-in first on PATH that records its arguments and environment
// and answers with padded output on both streams and the status asked for.
class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The padding around both answers tells trimmed output from output passed on untouched. The
    // env program is named by its full path because PATH will hold nothing but the sandbox's
    // directory.
    testkit::write_file(box.bin / "git",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$@\" > '" + (box.root / "argv").string() + "'\n"
                        "/usr/bin/env > '" + (box.root / "env").string() + "'\n"
                        "printf '  said  \\n'\n"
                        "printf ' complaint \\n' >&2\n"
                        "exit \"$FAKE_GIT_STATUS\"\n",
                        fs::perms(0755));
    env.set("PATH", box.bin.c_str());
    // This value and the next differ from what the code under test sets, so a test can tell a
    // replaced setting from an inherited one.
    env.set("GIT_TERMINAL_PROMPT", "1");
    env.set("LC_ALL", "C.UTF-8");
  }

  // The script records "$@", which leaves out the program name, so the list starts with the first
  // argument after git.
  V argv() const { return testkit::split_lines(testkit::read_file(box.root / "argv")); }
  // The values the child saw for `name`, in order.
  V seen(const std::string& name) const {
    V values;
    for (const auto& line : testkit::split_lines(testkit::read_file(box.root / "env"))) {
      if (line.starts_with(name + "=")) values.push_back(line.substr(name.size() + 1));
    }
    return values;
  }

  testkit::Sandbox box;
  testkit::ScopedEnv env;
};

TEST_F(FakeGit, QueryRunsWithSettingsAndTrimsItsOutput) {
  env.set("FAKE_GIT_STATUS", "0");
  auto out = git(prebuilt::Context{}, "/the/checkout", {"status", "--porcelain"});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, "said");
  EXPECT_EQ(argv(), (V{"-c", "filter.lfs.process=", "-c", "filter.lfs.required=false", "-c", "filter.lfs.smudge=",
                       "-c", "filter.lfs.clean=", "-c", "gc.auto=0", "-C", "/the/checkout", "status",
                       "--porcelain"}));
  EXPECT_EQ(seen("GIT_TERMINAL_PROMPT"), V{"0"});
  // A query leaves the user's locale alone; only the work tree runs force C.
  EXPECT_EQ(seen("LC_ALL"), V{"C.UTF-8"});

  env.set("FAKE_GIT_STATUS", "3");
  out = git(prebuilt::Context{}, "/the/checkout", {"status"});
  ASSERT_FALSE(out);
  // The text is how git ended, then its standard error with " complaint \n" trimmed to
  // "complaint".
  EXPECT_EQ(out.error().text, "exit status 3: complaint");
  // The status that git() turned into an error is an ordinary answer here; -1 would mean that
  // gitStatus itself failed.
  EXPECT_EQ(gitStatus(prebuilt::Context{}, "/the/checkout", {"merge-base"}).value_or(-1), 3);
}

TEST_F(FakeGit, WorktreeRunPassesOutputThrough) {
  for (const char* status : {"0", "3"}) {
    SCOPED_TRACE(status);
    env.set("FAKE_GIT_STATUS", status);
    base::proc::StringWriter out, err;
    auto done = worktreeGit(prebuilt::Context{}, "/the/checkout", &out, &err, {"pull", "--ff-only"});
    EXPECT_EQ(argv(), (V{"-C", "/the/checkout", "pull", "--ff-only"}));
    EXPECT_EQ(seen("GIT_TERMINAL_PROMPT"), V{"0"});
    EXPECT_EQ(seen("LC_ALL"), V{"C"});
    // The writers get the captured bytes as they came, padding and newline included, whether the
    // run succeeds or fails.
    EXPECT_EQ(out.text(), "  said  \n");
    EXPECT_EQ(err.text(), " complaint \n");
    if (std::string(status) == "0") {
      EXPECT_TRUE(done);
    } else {
      ASSERT_FALSE(done);
      // What git said has reached the user already.
      EXPECT_EQ(done.error().text, "exit status 3");
    }
  }
  // A null writer discards that stream.
  env.set("FAKE_GIT_STATUS", "0");
  base::proc::StringWriter err;
  EXPECT_TRUE(worktreeGit(prebuilt::Context{}, "/the/checkout", nullptr, &err, {"reset"}));
  EXPECT_EQ(err.text(), " complaint \n");
}

TEST_F(FakeGit, EndedContextRunsNothing) {
  env.set("FAKE_GIT_STATUS", "0");
  prebuilt::Context cancelled;
  cancelled.cancel();
  struct Case {
    prebuilt::Context ctx;
    const char* text;
    int code;
  };
  // One context has run out of time before the call and the other was cancelled; each must give
  // its own text and error code.
  for (const Case& c : {Case{prebuilt::Context::WithTimeout(std::chrono::nanoseconds(0)),
                             "context deadline exceeded", ETIMEDOUT},
                        Case{cancelled, "context canceled", ECANCELED}}) {
    auto out = git(c.ctx, "/the/checkout", {"status"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text, c.text);
    EXPECT_EQ(out.error().code, c.code);
    EXPECT_FALSE(worktreeGit(c.ctx, "/the/checkout", nullptr, nullptr, {"pull"}));
  }
  // The script writes argv before anything else, so a missing file shows that neither function
  // started it.
  EXPECT_FALSE(fs::exists(box.root / "argv"));
}

TEST_F(FakeGit, MissingGit) {
  // PATH names only this directory, so no other git can be found in its place.
  fs::remove(box.bin / "git");
  auto out = git(prebuilt::Context{}, "/the/checkout", {"status"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "exec: \"git\": executable file not found in $PATH");
}

// The real git's own words come back after how it ended.
TEST(Git, FailureCarriesGitsMessage) {
  // The sandbox root is not a repository, so rev-parse has to fail.
  testkit::Sandbox box;
  auto out = git(prebuilt::Context{}, box.root.string(), {"rev-parse", "--verify", "HEAD"});
  ASSERT_FALSE(out);
  // What git says depends on where the directory lies (at a mount point it
  // says that it stopped there), so its words are taken from git itself.
  testkit::RunOptions opts;
  // The same prompt setting that git() uses, so that both runs work under like conditions.
  opts.env["GIT_TERMINAL_PROMPT"] = "0";
  auto said = box.run("/usr/bin/git", {"-C", box.root.string(), "rev-parse", "--verify", "HEAD"}, opts);
  // Git exits with 128 on a fatal error.
  ASSERT_EQ(said.status, 128) << said.err;
  std::string words = said.err;
  while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
  EXPECT_TRUE(words.starts_with("fatal: not a git repository")) << words;
  EXPECT_EQ(out.error().text, "exit status 128: " + words);
}

}  // namespace
}  // namespace nexil::updatecheck
