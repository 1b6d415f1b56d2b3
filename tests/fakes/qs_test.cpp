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

class Detached : public testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(shell_ / "shell.qml", "");
    testkit::write_file(other_ / "shell.qml", "");
  }
  void TearDown() override { fakeqs::killInstances(box_); }

  testkit::Result start(const fakeqs::Modes& m, const fs::path& dir) {
    std::map<std::string, std::string> env = box_.env;
    fakeqs::setModes(env, m);
    testkit::RunOptions opts;
    for (const auto& [k, v] : env) opts.env[k] = v;
    return box_.run(fakeqs::program().string(), {"-n", "-d", "-p", dir.string()}, opts);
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
  fs::path other_ = box_.root / "shells/other";
};

TEST_F(Detached, TheFirstProcessExitsOnceTheInstanceHoldsItsLock) {
  auto r = start({}, shell_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto pids = fakeqs::instances(box_, shell_);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(getsid(pids[0]), pids[0]);  // a session of its own
  EXPECT_EQ(fakeqs::instances(box_, shell_ / "shell.qml"), pids);
  EXPECT_TRUE(fakeqs::instances(box_, other_).empty());
  ASSERT_EQ(start({}, other_).status, 0);
  EXPECT_EQ(fakeqs::instances(box_).size(), 2u);
}

TEST_F(Detached, ALateInstanceAppearsAfterTheFirstProcessHasGone) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = start({.appear_delay_ms = 800}, shell_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 600ms);
  EXPECT_TRUE(fakeqs::instances(box_, shell_).empty());
  EXPECT_TRUE(within(5s, [&] { return !fakeqs::instances(box_, shell_).empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 800ms);
}

TEST_F(Detached, ANeverAppearingRuntimeSucceedsWithoutAnInstance) {
  auto r = start({.never_appear = true}, shell_);
  EXPECT_EQ(r.status, 0) << r.err;
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fakeqs::instances(box_).empty());
}

TEST_F(Detached, AnInstanceThatIgnoresTermEndsOnlyByKill) {
  ASSERT_EQ(start({.ignore_term = true}, shell_).status, 0);
  auto pids = fakeqs::instances(box_, shell_);
  ASSERT_EQ(pids.size(), 1u);
  kill(pids[0], SIGTERM);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fakeqs::instances(box_, shell_), pids);
  kill(pids[0], SIGKILL);
  EXPECT_TRUE(within(5s, [&] { return fakeqs::instances(box_, shell_).empty(); }));
}

TEST_F(Detached, TermEndsAnOrdinaryInstance) {
  ASSERT_EQ(start({}, shell_).status, 0);
  auto pids = fakeqs::instances(box_, shell_);
  ASSERT_EQ(pids.size(), 1u);
  kill(pids[0], SIGTERM);
  EXPECT_TRUE(within(5s, [&] { return fakeqs::instances(box_, shell_).empty(); }));
}

}  // namespace
