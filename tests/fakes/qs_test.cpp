// The fake runtime's detached start and its misbehaviours are what the
// lifecycle tests lean on: a caller that waits for the first process must
// find the instance at once, or, told so, late, never, or unkillable by
// SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every test starts the fake runtime with -d, so the process that run() waits for is not the
// instance under test. Instances are looked up by shell path, and the second shell directory shows
// that a lookup for one path leaves out the other.
class Detached : public testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(shell_ / "shell.qml", "");
    testkit::write_file(other_ / "shell.qml", "");
  }
  // A detached instance outlives the call that started it. gtest calls TearDown after a failed
  // ASSERT too, so ending instances here covers tests that stop halfway.
  void TearDown() override { fakeqs::killInstances(box_); }

  // The modes go into a copy of the sandbox environment, so those of one start do not carry over
  // to the next. The result is that of the first process; what became of the instance has to be
  // asked through fakeqs::instances.
  testkit::Result start(const fakeqs::Modes& m, const fs::path& dir) {
    std::map<std::string, std::string> env = box_.env;
    fakeqs::setModes(env, m);
    testkit::RunOptions opts;
    for (const auto& [k, v] : env) opts.env[k] = v;
    return box_.run(fakeqs::program().string(), {"-n", "-d", "-p", dir.string()}, opts);
  }

  // Polls about every 20 ms until done() holds or the limit has passed. The time done() itself
  // takes is not bounded, so a slow check can overrun the limit.
  template <typename F>
  bool within(std::chrono::milliseconds limit, F done) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, for a condition that came true during the final sleep;
    // with a limit of zero it is the only check.
    return done();
  }

  // Must stay ahead of the two paths: members are initialized in declaration order, and both read
  // box_.root.
  testkit::Sandbox box_;
  fs::path shell_ = box_.root / "shells/main";
  fs::path other_ = box_.root / "shells/other";
};

TEST_F(Detached, TheFirstProcessExitsOnceTheInstanceHoldsItsLock) {
  auto r = start({}, shell_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Asked once, without polling: the lock has to be held by the time the first process exits, and
  // a wait here would hide a late one.
  auto pids = fakeqs::instances(box_, shell_);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(getsid(pids[0]), pids[0]);  // a session of its own
  // The path of shell.qml and that of its directory must find the same instance.
  EXPECT_EQ(fakeqs::instances(box_, shell_ / "shell.qml"), pids);
  EXPECT_TRUE(fakeqs::instances(box_, other_).empty());
  ASSERT_EQ(start({}, other_).status, 0);
  EXPECT_EQ(fakeqs::instances(box_).size(), 2u);
}

TEST_F(Detached, ALateInstanceAppearsAfterTheFirstProcessHasGone) {
  // Taken before the start, so the 800 ms delay can only begin later and the lower bound at the
  // end holds however slow the machine is.
  auto t0 = std::chrono::steady_clock::now();
  auto r = start({.appear_delay_ms = 800}, shell_);
  ASSERT_EQ(r.status, 0) << r.err;
  // 600 ms is below the 800 ms delay, which shows that the first process did not wait for the
  // instance, and it leaves time for the next check to find none.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 600ms);
  EXPECT_TRUE(fakeqs::instances(box_, shell_).empty());
  EXPECT_TRUE(within(5s, [&] { return !fakeqs::instances(box_, shell_).empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 800ms);
}

TEST_F(Detached, ANeverAppearingRuntimeSucceedsWithoutAnInstance) {
  auto r = start({.never_appear = true}, shell_);
  EXPECT_EQ(r.status, 0) << r.err;
  // Status 0 alone would also fit an instance that is merely late, so it gets some time to show up
  // before the check.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fakeqs::instances(box_).empty());
}

TEST_F(Detached, AnInstanceThatIgnoresTermEndsOnlyByKill) {
  ASSERT_EQ(start({.ignore_term = true}, shell_).status, 0);
  auto pids = fakeqs::instances(box_, shell_);
  ASSERT_EQ(pids.size(), 1u);
  kill(pids[0], SIGTERM);
  std::this_thread::sleep_for(300ms);
  // Comparing the whole list shows that the same pid survived, not that another instance took its
  // place.
  EXPECT_EQ(fakeqs::instances(box_, shell_), pids);
  kill(pids[0], SIGKILL);
  EXPECT_TRUE(within(5s, [&] { return fakeqs::instances(box_, shell_).empty(); }));
}

// The counterpart of the test above: without ignore_term the same signal is enough, so the
// survival there comes from the mode.
TEST_F(Detached, TermEndsAnOrdinaryInstance) {
  ASSERT_EQ(start({}, shell_).status, 0);
  auto pids = fakeqs::instances(box_, shell_);
  ASSERT_EQ(pids.size(), 1u);
  kill(pids[0], SIGTERM);
  EXPECT_TRUE(within(5s, [&] { return fakeqs::instances(box_, shell_).empty(); }));
}

// The log is what restart verification and `nexil logs` read: an instance
// prints it where a service manager's journal takes it, keeps it for
// `qs log` in each of that command's forms, and follows a source that a
// test grows while the program under test polls.
class Log : public testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(shell_ / "shell.qml", "");
    // One INFO and one DEBUG line, so a reader's output shows whether debug lines were filtered
    // out.
    testkit::write_file(source_, "  INFO: Configuration Loaded\nDEBUG qml: probing\n");
  }

  testkit::Result log(const std::vector<std::string>& args) {
    testkit::RunOptions opts;
    for (const auto& [k, v] : box_.env) opts.env[k] = v;
    return box_.run(fakeqs::program().string(), args, opts);
  }

  template <typename F>
  bool within(std::chrono::milliseconds limit, F done) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  testkit::Sandbox box_;
  fs::path shell_ = box_.root / "shells/main";
  fs::path source_ = box_.root / "source.log";
};

TEST_F(Log, EveryFormReadsTheInstanceAndHidesDebugLinesUnlessAllCategoriesAreOn) {
  fakeqs::Runtime qs(box_, shell_, {.log = source_});
  const std::string pid = std::to_string(qs.pid());
  const std::string plain = "  INFO: Configuration Loaded\n";
  const std::string all = plain + "DEBUG qml: probing\n";
  // The rules are read in order and the last match decides: "*=true;*=false" ends with debug off
  // and gives the plain text, while "*=true" alone gives both lines.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-p", shell_.string(), "log"}, plain},
      {{"-n", "-p", (shell_ / "shell.qml").string(), "log", "--rules", "*=true"}, all},
      {{"log", "--path", shell_.string(), "--rules", "*.debug=true"}, all},
      {{"log", "--pid", pid}, plain},
      {{"log", "--pid", pid, "--rules", "*=true;*=false"}, plain},
      {{"log", "--pid", pid, "--rules", "*=true"}, all},
  };
  for (const auto& c : cases) {
    auto r = log(c.args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
  }
  // The file is rewritten with its old text plus one line. The instance picks that up in its own
  // time, hence the polling; the DEBUG line stays hidden in the grown log too.
  testkit::write_file(source_, testkit::read_file(source_) + "WARN: grown\n");
  EXPECT_TRUE(within(3s, [&] { return log({"log", "--pid", pid}).out == plain + "WARN: grown\n"; }));
}

TEST_F(Log, AnEndedInstanceKeepsItsLogForItsPathButNotForItsPid) {
  fakeqs::Runtime first(box_, shell_, {.log = source_});
  const std::string pid = std::to_string(first.pid());
  first.stop();
  auto byPath = log({"log", "--path", shell_.string()});
  EXPECT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_EQ(byPath.out, "  INFO: Configuration Loaded\n");
  auto byPid = log({"log", "--pid", pid});
  // The exit codes tell two failures apart: 255 for a pid whose instance has ended, 1 below for a
  // path that has no log.
  EXPECT_EQ(byPid.status, 255);
  EXPECT_EQ(byPid.out, "");

  // The newest instance of the path wins.
  testkit::write_file(source_, "second\n");
  fakeqs::Runtime second(box_, shell_, {.log = source_});
  EXPECT_EQ(log({"-p", shell_.string(), "log"}).out, "second\n");
  EXPECT_EQ(log({"log", "--path", (box_.root / "shells/none").string()}).status, 1);
}

TEST_F(Log, AForegroundInstancePrintsItsLogAfterTheReadyLineAndFollowsItsSource) {
  std::thread grow([&] {
    std::this_thread::sleep_for(400ms);
    testkit::write_file(source_, testkit::read_file(source_) + "ERROR: late\n");
  });
  testkit::RunOptions opts;
  for (const auto& [k, v] : box_.env) opts.env[k] = v;
  opts.env["FAKEQS_LOG"] = source_.string();
  // Without -d the runtime stays in the foreground, so the timeout bounds the run. The source
  // grows at about 400 ms, which leaves some 1100 ms for the new line to be noticed and printed.
  opts.timeout = 1500ms;
  auto r = box_.run(fakeqs::program().string(), {"-n", "-p", shell_.string()}, opts);
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  grow.join();
  auto lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("ready "));
  EXPECT_EQ(lines[1], "  INFO: Configuration Loaded");
  // The instance's own output is unfiltered: the DEBUG line that `log` hides by default appears
  // here.
  EXPECT_EQ(lines[2], "DEBUG qml: probing");
  EXPECT_EQ(lines[3], "ERROR: late");
}

TEST_F(Log, ScriptedReadersAnswerTheirRunAndTheRestReadTheLog) {
  fakeqs::LogReaders readers(box_);
  // Only run 1 is scripted, so the second reader falls through to the real log. Both are recorded,
  // which is why runs() holds two entries, each with the program path first.
  readers.answer_run(1, {.exit_code = 255, .err = "Not ready to accept queries yet.\n"});
  fakeqs::Runtime qs(box_, shell_, {.log = source_});
  auto first = log({"-p", shell_.string(), "log"});
  EXPECT_EQ(first.status, 255);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "Not ready to accept queries yet.\n");
  auto second = log({"-p", shell_.string(), "log"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "  INFO: Configuration Loaded\n");
  auto runs = readers.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], (std::vector<std::string>{fakeqs::program().string(), "-p", shell_.string(), "log"}));
}

// The development target stands in for the shell's own: its replies are
// scripted, each visit grows (or first cuts) the log, and a family change
// lands in the configuration only after it has been read a set number of
// times, as a shell that stores the family a moment later would.
class Dev : public testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(shell_ / "shell.qml", "");
    testkit::write_file(source_, "start\n");
    // The "bar" member is there to show that a family change leaves the rest of the file as it
    // was.
    testkit::write_file(config_, "{\n  \"bar\": 1,\n  \"panelFamily\": \"vl\"\n}\n");
  }
  void TearDown() override { fakeqs::killInstances(box_); }

  testkit::Result run(const std::vector<std::string>& args) {
    testkit::RunOptions opts;
    for (const auto& [k, v] : box_.env) opts.env[k] = v;
    return box_.run(fakeqs::program().string(), args, opts);
  }
  // Addresses the instance by pid and appends the words after "call", so a test writes only the
  // target, the function and its arguments.
  testkit::Result call(const fakeqs::Runtime& qs, std::vector<std::string> words) {
    std::vector<std::string> args = {"ipc", "--pid", std::to_string(qs.pid()), "call"};
    args.insert(args.end(), words.begin(), words.end());
    return run(args);
  }

  testkit::Sandbox box_;
  fs::path shell_ = box_.root / "shells/main";
  fs::path source_ = box_.root / "source.log";
  fs::path config_ = box_.config / "nexil/config.json";
};

TEST_F(Dev, RepliesAndTheLogOfEachVisit) {
  fakeqs::Runtime qs(box_, shell_, {.log = source_});
  qs.dev({.list = R"([{"id":"a"}])", .open_replies = {{"b/c", "ok:other"}}});
  // Visits and calls are counted apart: a visit is a "dev open", while answer_call counts every
  // ipc call. Call 4 is therefore "dev close", after list and two opens. The true on visit 2 cuts
  // the log before "fresh" is written.
  qs.visit_log(1, "one\ntwo\n").visit_log(2, "fresh\n", true);
  qs.answer_call(4, {.exit_code = 3, .err = "scripted"});
  // The order matters, as each expected log builds on the rows before it: "start", then "one" and
  // "two" added, then only "fresh". The third open has no visit log scripted and leaves the file
  // alone.
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, log;
  } cases[] = {
      {{"dev", "list"}, 0, R"([{"id":"a"}])", "start\n"},
      {{"dev", "open", "a"}, 0, "ok:a", "start\none\ntwo\n"},
      {{"dev", "open", "b/c"}, 0, "ok:other", "fresh\n"},
      {{"dev", "close"}, 3, "", "fresh\n"},
      {{"dev", "open", "a"}, 0, "ok:a", "fresh\n"},
      {{"other", "call"}, 0, "", "fresh\n"},
  };
  for (const auto& c : cases) {
    auto r = call(qs, c.words);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words) << r.err;
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.words);
    EXPECT_EQ(testkit::read_file(qs.keptLog()), c.log) << testing::PrintToString(c.words);
  }
  EXPECT_EQ(qs.calls().size(), 6u);
}

TEST_F(Dev, TheFamilyChangesAfterTheChosenNumberOfReads) {
  fakeqs::Runtime qs(box_, shell_);
  qs.dev({.config = config_, .family_after = 2, .family_reply = "switching"});
  // Read before the change is requested, so it does not use up one of the two reads that
  // family_after counts.
  const std::string before = testkit::read_file(config_);
  auto r = call(qs, {"panelFamily", "set", "ferrow"});
  EXPECT_EQ(r.out, "switching");
  // The pause gives a change that lands too early time to reach the file, where the next read
  // would show it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(testkit::read_file(config_), before) << "the first read";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(testkit::read_file(config_), before) << "the second read";
  const std::string after = "{\n  \"bar\": 1,\n  \"panelFamily\": \"ferrow\"\n}\n";
  // The two counted reads are over, so the change is now due; it arrives in its own time, hence
  // the polling.
  auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end && testkit::read_file(config_) != after) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testkit::read_file(config_), after);

  // At once, into a file without the member; never.
  testkit::write_file(config_, "{}");
  // With family_after left at its default the change is in the file when the call returns, so it
  // is read without waiting. The quote in the name checks that the value is escaped as JSON.
  qs.dev({.config = config_});
  call(qs, {"panelFamily", "set", "a\"b"});
  EXPECT_EQ(testkit::read_file(config_), R"({"panelFamily": "a\"b"})");
  qs.dev({.config = config_, .family_after = -1});
  call(qs, {"panelFamily", "set", "vl"});
  // Five reads are more than the earlier case needed, so a count of -1 that was taken as a small
  // number would show as a changed file.
  for (int i = 0; i < 5; ++i) testkit::read_file(config_);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(testkit::read_file(config_), R"({"panelFamily": "a\"b"})");
}

}  // namespace
