#include "base/lock_in.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/testkit/held_flock.h"
#include "tests/testkit/testkit.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// The first chain that can be made holds the file; one that cannot (its
// first directory below a file) is passed over; none at all is "go ahead
// unlocked"; a holder past the wait is busy.
TEST(LockIn, FirstChainThatCanHoldItThenBusyOrUnlocked) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "file", "");
  const std::string blocked = (box.root / "file/sub").string();
  const std::string cache = (box.root / "cache").string();
  const std::vector<std::vector<std::string>> candidates = {{blocked}, {cache, cache + "/nexil"}};

  auto held = lock_in(candidates, "x.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  ASSERT_GE(*held, 0);
  EXPECT_TRUE(fs::is_regular_file(box.root / "cache/nexil/x.lock"));
  EXPECT_EQ(fs::status(box.root / "cache/nexil").permissions() & fs::perms::all, fs::perms::owner_all);

  // Another open file description of the same file finds it held.
  EXPECT_FALSE(lock_in(candidates, "x.lock", std::chrono::milliseconds(0)));
  ::close(*held);
  auto again = lock_in(candidates, "x.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(again);
  EXPECT_GE(*again, 0);
  ::close(*again);

  auto none = lock_in({{blocked}, {""}, {}}, "x.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, -1);
}

// Waiters that came one after another get the lock in that order once
// its holder lets go, each as the one before lets go in turn; a waiter
// is told once that it waits, and one that finds the lock free is not.
TEST(LockWithin, WaitersGetTheLockInTheOrderTheyCame) {
  testkit::Sandbox box;
  const fs::path file = box.root / "x.lock";
  const auto open_lock = [&] { return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); };
  const int holder = open_lock();
  int told = 0;
  ASSERT_EQ(lock_within(holder, std::chrono::milliseconds(0), [&] { ++told; }), 0);
  EXPECT_EQ(told, 0);

  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  std::atomic<int> waiting{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      const int fd = open_lock();
      const int got = lock_within(fd, std::chrono::seconds(120), [&] { ++waiting; });
      {
        std::lock_guard lock(mu);
        order.push_back(got == 0 ? i : -1);
      }
      ::close(fd);
    });
    // The next one starts once this one sleeps in the kernel's queue.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testkit::flock_waiters(file) < i + 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (testkit::flock_waiters(file) != i + 1) {
      ADD_FAILURE() << "waiter " << i << " is not queued";
      break;
    }
  }
  ::close(holder);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(waiting.load(), 4);
}

// A wait that runs out ends after its limit, not before it and not never,
// and the descriptor is left unlocked; a failure other than a holder is the
// system's own.
TEST(LockWithin, AWaitRunsOutAtItsLimit) {
  testkit::Sandbox box;
  const fs::path file = box.root / "x.lock";
  const int holder = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_within(fd, std::chrono::milliseconds(300)), ETIMEDOUT);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(30));
  ::close(holder);
  EXPECT_EQ(lock_within(fd, std::chrono::milliseconds(0)), 0);
  ::close(fd);
  EXPECT_EQ(lock_within(-1, std::chrono::seconds(1)), EBADF);
}

TEST(LockWithin, TheMessageOfAWaitThatRanOut) {
  const struct {
    long long ms;
    const char* shown;
  } cases[] = {{0, "0 ms"}, {250, "250 ms"}, {5000, "5 s"}, {4874, "4.9 s"}, {120000, "120 s"}, {59960, "60 s"}};
  for (const auto& c : cases)
    EXPECT_EQ(lock_wait_ran_out("/run/x.lock", std::chrono::milliseconds(c.ms)),
              std::string("another process held /run/x.lock past the ") + c.shown + " wait; try again");
  EXPECT_EQ(lock_wait_ran_out("/run/x.lock", std::chrono::seconds(60), kNiriLockBusy),
            "another niri configuration change held /run/x.lock past the 60 s wait; try again");
}

}  // namespace
}  // namespace base
