/*
 * Checks the clock against real time first, then with the test variables set. The hooked cases set
 * both the fixed time and the sleep log, so that long sleeps return at once and still move the
 * clock.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Clock, IsTheSystemClockUnlessATestFixesIt) {
  auto drift = clock::now() - std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(drift), 1s);
  auto t0 = std::chrono::steady_clock::now();
  clock::sleep_for(20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
}

TEST(Clock, TestsFixTheTimeAndRecordSleeps) {
  if (!kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::Sandbox box;
  std::string log = (box.root / "sleeps").string();
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_CLOCK", "1700000000.25");
  env.set("NEXIL_TEST_SLEEP_LOG", log.c_str());
  auto start = clock::now();
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count(), 1700000000250);
  auto t0 = std::chrono::steady_clock::now();
  clock::sleep_for(500ms);
  clock::sleep_for(90s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // 500 ms and 90 s make 90500 ms, although less than a second has really passed.
  EXPECT_EQ(clock::now() - start, 90500ms);  // the fixed clock moves by what was slept
  EXPECT_EQ(testkit::read_file(log), "500\n90000\n");
  // The new text drops the 90.5 s slept so far, so the reading is exactly the given time, half a
  // second included.
  env.set("NEXIL_TEST_CLOCK", "-86400.5");
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count(),
            -86400500);
}

TEST(Clock, MonotonicMovesWithTheFixedClockAndOtherwiseWithTime) {
  {
    // This part needs no hooks and so runs before the skip.
    auto t0 = clock::monotonic();
    clock::sleep_for(20ms);
    EXPECT_GE(clock::monotonic() - t0, 20ms);
  }
  if (!kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::Sandbox box;
  std::string log = (box.root / "sleeps").string();
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_CLOCK", "50");
  env.set("NEXIL_TEST_SLEEP_LOG", log.c_str());
  auto t0 = clock::monotonic();
  clock::sleep_for(30s);
  EXPECT_EQ(clock::monotonic() - t0, 30s);
}

}  // namespace
}  // namespace base
