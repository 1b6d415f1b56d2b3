// `nexil lock prepareSleep` against the fake shell runtime, a recording
// swaylock and, where the shell must be started, the sandbox's payload.
#include <gtest/gtest.h>

#include "base/hooks.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// A test chooses who can lock the session: a fake shell runtime that answers the lock calls, a
// fake swaylock, both or neither. Besides the answer it checks the calls the shell received and
// the pauses written to sleeps_, which together show the retry schedule.
class SleepLockCli : public testing::Test {
 protected:
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the pauses are not recorded";
    fakeqs::installPayload(payload_, R"({"schema": 1, "targets": []})");
    fakeqs::niriSession(box_);
    fakeqs::noSystemRuntimes(box_);
    box_.env["NEXIL_TEST_SLEEP_LOG"] = sleeps_.string();
  }
  // A shell that a test caused to start would outlive the nexil command, so it is killed here.
  void TearDown() override { fakeqs::killInstances(box_); }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  // The functions of `lock` the shell was called with, checking the rest
  // of each call.
  static V functions(const fakeqs::Runtime& qs) {
    V out;
    for (const auto& c : qs.calls()) {
      // Capped at the real length, so a call that is too short fails the comparison instead of
      // reading past its end.
      V head(c.argv.begin(), c.argv.begin() + std::min<std::size_t>(6, c.argv.size()));
      EXPECT_EQ(head, (V{fakeqs::program().string(), "ipc", "--pid", std::to_string(qs.pid()), "call", "lock"}));
      EXPECT_EQ(c.argv.size(), 7u);
      out.push_back(c.argv.back());
    }
    return out;
  }
  // No log file means that no pause was made, so it reads as an empty list.
  std::vector<std::string> sleeps() const {
    return fs::exists(sleeps_) ? testkit::split_lines(testkit::read_file(sleeps_)) : V{};
  }

  // The two paths below are initialised from box_, so it has to be declared first.
  testkit::Sandbox box_;
  fs::path payload_ = box_.config / "quickshell/nexil";
  fs::path sleeps_ = box_.root / "sleeps";
};

TEST_F(SleepLockCli, ASecureShellAnswersEveryWayOfAsking) {
  fakeqs::Runtime qs(box_, payload_);
  // The padding is deliberate: the program has to trim the shell's answer before it compares and
  // prints it.
  qs.answer({.out = "  secure\n"});
  const V asks[] = {{"lock", "prepareSleep"},
                    {"lock", "prepareSleep", "extra"},
                    {"lock", "-c", payload_.string(), "prepareSleep"},
                    {"ipc", "lock", "prepareSleep"},
                    {"ipc", "-c", payload_.string(), "lock", "prepareSleep"}};
  // The recorded calls add up over the loop. Comparing from this index on shows that each way of
  // asking makes one new prepareSleep call.
  std::size_t seen = 0;
  for (const V& ask : asks) {
    Result r = nexil(ask);
    std::string label = testing::PrintToString(ask);
    EXPECT_EQ(r.status, 0) << label << r.err;
    EXPECT_EQ(r.out, "secure\n") << label;
    EXPECT_EQ(r.err, "") << label;
    V fns = functions(qs);
    EXPECT_EQ(V(fns.begin() + static_cast<long>(seen), fns.end()), V{"prepareSleep"}) << label;
    seen = fns.size();
  }
  EXPECT_EQ(qs.calls().front().env.at("WAYLAND_DISPLAY"), "wayland-1");
  EXPECT_EQ(sleeps(), V{});
}

TEST_F(SleepLockCli, WaitsForTheLockToBecomeSecure) {
  fakeqs::Runtime qs(box_, payload_);
  // Call 1 is prepareSleep itself and the later ones are status. The answers locking, locking and
  // unknown each lead to a pause of 50 and another status call, and the fourth answer is secure.
  qs.answer_call(1, {.out = "locking\n"});
  qs.answer_call(2, {.out = "locking\n"});
  qs.answer_call(3, {.out = "unknown\n"});
  qs.answer({.out = "secure\n"});
  Result r = nexil({"lock", "prepareSleep"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "secure\n");
  EXPECT_EQ(functions(qs), (V{"prepareSleep", "status", "status", "status"}));
  EXPECT_EQ(sleeps(), (V{"50", "50", "50"}));
}

TEST_F(SleepLockCli, ALockThatNeverBecomesSecureFails) {
  // With swaylock there the shell's lock is reset for it, but it never
  // reports unlocked, so swaylock is not run; without it there is no reset.
  for (bool swaylock : {true, false}) {
    // Starts the pause log afresh, so the totals below count one pass.
    fs::remove(sleeps_);
    if (swaylock) box_.fake("swaylock");
    else fs::remove(box_.bin / "swaylock");
    fakeqs::Runtime qs(box_, payload_);
    qs.answer({.out = "locking\n"});
    Result r = nexil({"lock", "prepareSleep"});
    EXPECT_EQ(r.status, 1) << swaylock;
    EXPECT_EQ(r.out, "") << swaylock;
    EXPECT_EQ(r.err, "Lock did not become secure before sleep\n") << swaylock;
    // The schedule in full: prepareSleep with 20 status calls, with swaylock a deactivate with 10
    // more, then a second prepareSleep with 40. Each status call has its own pause, which gives 20
    // + 10 + 40 = 70 with swaylock and 60 without.
    V expected = {"prepareSleep"};
    expected.insert(expected.end(), 20, "status");
    if (swaylock) {
      expected.push_back("deactivate");
      expected.insert(expected.end(), 10, "status");
    }
    expected.push_back("prepareSleep");
    expected.insert(expected.end(), 40, "status");
    EXPECT_EQ(functions(qs), expected) << swaylock;
    EXPECT_EQ(sleeps().size(), swaylock ? 70u : 60u) << swaylock;
    if (swaylock) {
      EXPECT_TRUE(box_.fake("swaylock").calls().empty());
    }
  }
}

// No runtime is created here, so there is nothing to ask and the answer has to come from swaylock.
TEST_F(SleepLockCli, WithoutAShellSwaylockLocks) {
  auto swaylock = box_.fake("swaylock");
  Result r = nexil({"lock", "prepareSleep"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "fallback\n");
  EXPECT_EQ(r.err, "");
  auto calls = swaylock.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{"swaylock", "-f", "-c", "1a1a2e"}));
  EXPECT_EQ(calls[0].env.at("WAYLAND_DISPLAY"), "wayland-1");
  EXPECT_TRUE(fakeqs::instances(box_).empty()) << "a shell was started";

  // A swaylock that fails, and no shell that can be started (the start
  // says why): both ways are gone.
  swaylock.answer({.exit_code = 1});
  r = nexil({"lock", "prepareSleep"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Just the end is compared, because the failed start prints its own reason first.
  EXPECT_TRUE(r.err.ends_with("\nLock IPC was unavailable before sleep and no fallback could secure the session\n"))
      << r.err;
  // The log is not cleared between the two commands, so this is the total for both.
  EXPECT_EQ(sleeps().size(), 20u);
}

TEST_F(SleepLockCli, WithoutAShellOrSwaylockTheShellIsStarted) {
  fs::path script = fakeqs::sandboxedStarts(box_);
  // The answer external is taken as success and passed on unchanged, like secure.
  testkit::write_file(script / "default/out", "external\n");
  // A listening socket under the name of the session's display, wayland-1, so that there is a
  // display for the shell to start on.
  testkit::UnixListener display(box_.runtime / "wayland-1");
  Result r = nexil({"lock", "prepareSleep"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "external\n");
  EXPECT_EQ(fakeqs::instances(box_, payload_).size(), 1u);
}

TEST_F(SleepLockCli, AShellThatNeverAnswersIsGivenUpWithinItsBound) {
  fakeqs::Runtime qs(box_, payload_);
  // The answer would be good but comes after 1.5 seconds, longer than the second each call is
  // given, so every ask counts as unanswered.
  qs.answer({.out = "secure\n", .delay_ms = 1500});
  auto t0 = std::chrono::steady_clock::now();
  // Well above the upper bound below, so the runner does not end the command before the command
  // gives up.
  Result r = nexil({"lock", "prepareSleep"}, {.timeout = std::chrono::seconds(120)});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Lock IPC was unavailable before sleep and no fallback could secure the session\n");
  // The first ask and twenty retries of at most a second each.
  EXPECT_EQ(sleeps(), V(20, "100"));
  // Twenty-one asks of about a second each come to some 21 seconds. The lower bound catches giving
  // up too early, the upper one a wait without limit.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_GE(took, std::chrono::seconds(20));
}

}  // namespace
