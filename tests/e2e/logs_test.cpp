// nexil logs against the fake shell runtime's own log reader.
#include <gtest/gtest.h>

#include "base/hooks.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Runs the real nexil binary inside a sandbox whose fake runtime has a known log behind it, then
// compares status, standard output and standard error with exact text. SetUp installs a payload
// and a niri session, each test writes source_ and starts a fakeqs::Runtime on it, and nexil()
// runs the command. The log must be written before the runtime starts, and a runtime counts as the
// live shell until its object leaves scope. Where the number of log-reader runs matters, a
// fakeqs::LogReaders records them and can script an answer by run number.
class NexilLogs : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(payload_, "{}");
    fakeqs::niriSession(box_);
    box_.env["NIRI_SOCKET"] = (box_.runtime / "niri.sock").string();
    fakeqs::noSystemRuntimes(box_);
  }
  void TearDown() override { fakeqs::killInstances(box_); }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  // The command hands the runtime the resolved path, so the expected -p argument is resolved too.
  // fs::canonical throws when payload_ does not exist.
  std::string shellDir() const { return fs::canonical(payload_).string(); }

  testkit::Sandbox box_;
  // Both paths are built from box_, so box_ has to stay declared above them.
  fs::path payload_ = box_.config / "quickshell/nexil";
  fs::path source_ = box_.root / "shell.log";
};

TEST_F(NexilLogs, LineCountsOverTheLiveShellsLog) {
  struct Case {
    V args;
    int status;
    std::string out, err;
  };
  const std::string usage = "Usage: nexil logs [--issues|--full|[-n|--lines] COUNT]\n";
  const std::string badCount = "nexil logs: line count must be a non-negative integer\n";
  // The log has four visible lines with the blank one counted, so -n 2 gives the blank line and
  // "four", and 007 is read as a number larger than the log. A sign is accepted as long as the
  // value is not below zero, which makes -0 valid and -1 an error.
  const Case cases[] = {
      {{"logs"}, 0, "one\ntwo\n\nfour\n", ""},
      {{"logs", "-n", "2"}, 0, "\nfour\n", ""},
      {{"logs", "--lines", "1", "ignored", "too"}, 0, "four\n", ""},
      {{"logs", "-n", "+3"}, 0, "two\n\nfour\n", ""},
      {{"logs", "-n", "007"}, 0, "one\ntwo\n\nfour\n", ""},
      {{"logs", "-n", "0"}, 0, "", ""},
      {{"logs", "-n", "-0"}, 0, "", ""},
      {{"logs", "-n", "-1"}, 1, "", badCount},
      {{"logs", "-n", "x"}, 1, "", badCount},
      {{"logs", "-n", "1.5"}, 1, "", badCount},
      {{"logs", "-n", ""}, 1, "", badCount},
      {{"logs", "-n", "99999999999999999999"}, 1, "", badCount},
      {{"logs", "-n"}, 1, "", usage},
      {{"logs", "--lines"}, 1, "", usage},
      {{"logs", "2"}, 1, "", usage},
      {{"logs", "--bogus", "-n", "2"}, 1, "", usage},
      {{"logs", "--debug", "--foo"}, 2, "", "usage: nexil logs --debug [-c DIR]\n"},
  };
  // The same lines whether or not the log ends with a newline; debug lines
  // are not shown without every category turned on.
  for (const std::string log : {"one\nDEBUG hidden\ntwo\n\nfour\n", "one\ntwo\nDEBUG hidden\n\nfour"}) {
    testkit::write_file(source_, log);
    fakeqs::Runtime qs(box_, payload_, {.log = source_});
    for (const auto& c : cases) {
      Result r = nexil(c.args);
      EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
      EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
      EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
  }
}

TEST_F(NexilLogs, IssuesFullAndTheRuntimesOwnArguments) {
  // The two ERROR lines become one entry with count 2 once the colour codes are gone and the
  // address is reduced to 0x_. The DEBUG line contains "warn" but must not be counted.
  testkit::write_file(source_,
                      "INFO: Configuration Loaded\n\x1b[31mERROR\x1b[0m at 0xdeadbeef\nDEBUG warn hidden\n"
                      "ERROR at 0x1\n");
  fakeqs::Runtime qs(box_, payload_, {.log = source_});
  fakeqs::LogReaders readers(box_);

  Result r = nexil({"logs", "--issues", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "    2  ERROR at 0x_\n");

  r = nexil({"logs", "--full", "--extra", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, testkit::read_file(source_));

  const std::string exe = fakeqs::program().string();
  EXPECT_EQ(readers.runs(), (std::vector<V>{
                                {exe, "-p", shellDir(), "log"},
                                {exe, "-p", shellDir(), "log", "--rules", "*=true", "--extra", "x"},
                            }));

  // Emptying the file after qs has started tells the two runtimes apart: a count of 2 cannot come
  // from the empty log.
  testkit::write_file(source_, "");
  fakeqs::Runtime quiet(box_, box_.root / "elsewhere", {.log = source_});
  r = nexil({"logs", "--issues"});
  EXPECT_EQ(r.out, "    2  ERROR at 0x_\n") << "the other shell is not the one on this display's payload";
}

TEST_F(NexilLogs, ANotReadyRuntimeGetsOneMoreRunAndOtherFailuresPassThrough) {
  testkit::write_file(source_, "WARN once\n");
  fakeqs::Runtime qs(box_, payload_, {.log = source_});
  fakeqs::LogReaders readers(box_);
  fs::path sleeps = box_.root / "sleeps";
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_SLEEP_LOG"] = sleeps.string();

  // Run 1 is refused and run 2 has no scripted answer, so it reads the log. The first refusal must
  // leave no trace on standard error.
  readers.answer_run(1, {.exit_code = 255, .err = "  Target not found.\n"});
  Result r = nexil({"logs", "--issues"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "    1  WARN once\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readers.runs().size(), 2u);
  if (base::kTestHooks) {
    EXPECT_EQ(testkit::read_file(sleeps), "500\n");
  }

  // The second answer stands, even when it is the same refusal.
  readers.answer_run(3, {.exit_code = 255, .err = "Not ready to accept queries yet.\n"});
  // Run numbers go on from the two runs above, hence 3 and 4.
  readers.answer_run(4, {.exit_code = 255, .err = "Not ready to accept queries yet.\n"});
  r = nexil({"logs", "-n", "5"}, opts);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Not ready to accept queries yet.\n");

  // Output, another code or another text: no second run.
  struct Case {
    fakeqs::Answer answer;
    int status;
    std::string out;
  } cases[] = {
      {{.exit_code = 255, .out = "partial\n", .err = "Target not found.\n"}, 255, ""},
      {{.exit_code = 3, .err = "Target not found.\n"}, 3, ""},
      {{.exit_code = 255, .err = "Target not found, retrying\n"}, 255, ""},
  };
  for (const auto& c : cases) {
    // The scripted answer goes to the next run, and the count checked at the end equals that same
    // number, so a retry would show up as one run too many.
    int next = static_cast<int>(readers.runs().size()) + 1;
    readers.answer_run(next, c.answer);
    r = nexil({"logs", "-n", "5"}, opts);
    EXPECT_EQ(r.status, c.status) << c.answer.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.answer.err);
    EXPECT_EQ(static_cast<int>(readers.runs().size()), next) << c.answer.err;
  }
}

TEST_F(NexilLogs, WithoutALiveShellTheLaunchRuntimeReadsTheLastLog) {
  testkit::write_file(source_, "WARN from before\n");
  {
    // The block ends the runtime before the command starts, leaving its log behind without a live
    // shell.
    fakeqs::Runtime ended(box_, payload_, {.log = source_});
  }
  testkit::RunOptions opts;
  opts.env["NEXIL_QS_BIN"] = fakeqs::program().string();
  Result r = nexil({"logs", "--issues"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "    1  WARN from before\n");

  // No runtime anywhere: PATH without qs or quickshell.
  testkit::RunOptions bare;
  bare.env["PATH"] = box_.bin.string();
  r = nexil({"logs"}, bare);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qs not found\n");

  fs::remove_all(payload_);
  // The count x is invalid as well, but the missing payload is reported first.
  r = nexil({"logs", "-n", "x"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not find an nexil shell payload\n");
}

}  // namespace
