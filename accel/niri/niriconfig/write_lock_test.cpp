/*
 * Checks the editor's write lock in a sandbox: where its file is made, what happens when none can
 * be made, that a started program does not inherit it, that a wait ends at its bound, and that the
 * dispatcher takes it for writing commands only. The tests take the lock with lock_writes() and
 * probe it with free_to_take(), which opens the file anew. That works inside one process because
 * flock locks belong to open file descriptions, so two opens of one file conflict.
 */
#include "accel/niri/niriconfig/write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

namespace fs = std::filesystem;

// Whether another open file description could take the lock now.
bool free_to_take(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // A file that does not open counts as free, so an expected false also proves that the lock file
  // exists.
  if (fd < 0) return true;
  // LOCK_NB makes a held lock fail at once instead of hanging the test; closing the descriptor
  // gives up a lock the probe got.
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

struct LockHome {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  LockHome() {
    for (const auto& [k, v] : box.env) env.set(k.c_str(), v.c_str());
  }
};

TEST(NiriConfigWriteLock, LivesInTheRuntimeDirectoryElseTheCache) {
  LockHome home;
  // With the directory gone, lock_writes() has to create it, so the 0700 checked below is the mode
  // it chose.
  fs::remove_all(home.box.runtime / "nexil");
  {
    auto lock = lock_writes();
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(write_lock_path(), (home.box.runtime / "nexil" / "niri-config.lock").string());
    EXPECT_EQ(fs::status(home.box.runtime / "nexil").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(free_to_take(write_lock_path()));
  }
  EXPECT_TRUE(free_to_take(write_lock_path()));

  home.env.set("XDG_RUNTIME_DIR", nullptr);
  fs::remove_all(home.box.cache);
  auto lock = lock_writes();
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(write_lock_path(), (home.box.cache / "nexil" / "niri-config.lock").string());
  EXPECT_TRUE(fs::exists(write_lock_path()));
}

TEST(NiriConfigWriteLock, NoLockFileMeansAnUnlockedWrite) {
  LockHome home;
  // Nothing can be created under /proc, so both candidate places fail.
  home.env.set("XDG_RUNTIME_DIR", "/proc/nowhere");
  home.env.set("XDG_CACHE_HOME", "/proc/nowhere");
  auto lock = lock_writes();
  ASSERT_TRUE(lock);
  EXPECT_FALSE(lock->held());
}

TEST(NiriConfigWriteLock, IsCloseOnExec) {
  LockHome home;
  auto lock = lock_writes();
  ASSERT_TRUE(lock);
  // A child that inherited the descriptor would keep the lock.
  testkit::Result r = home.box.run("/bin/sh", {"-c", "ls -l /proc/self/fd | grep -c niri-config.lock || true"});
  EXPECT_EQ(r.out, "0\n");
}

TEST(NiriConfigWriteLock, AWaitPastTheBoundGivesUp) {
  if constexpr (!base::kTestHooks) GTEST_SKIP() << "needs the test clock";
  LockHome home;
  auto first = lock_writes();
  ASSERT_TRUE(first && first->held());
  const fs::path sleeps = home.box.root / "sleeps";
  // Set only after the first lock is held; the second call then passes its one-minute default
  // bound on the test's clock.
  home.env.set("NEXIL_TEST_CLOCK", "1000");
  home.env.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
  auto second = lock_writes();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another niri configuration change held " + write_lock_path() + " past the 60 s wait; try again");
  EXPECT_TRUE(fs::exists(sleeps));
}

// The dispatch holds the lock around a writing command only.
bool g_saw_lock = false;
Outcome note_lock(Words) {
  // Runs inside the dispatched command, so it records the lock's state while that command is at
  // work.
  g_saw_lock = !free_to_take(write_lock_path());
  return 0;
}

TEST(NiriConfigWriteLock, DispatchHoldsItForWritingCommands) {
  LockHome home;
  const Command table[] = {{"write", Takes::Rest, note_lock, true}, {"read", Takes::Nothing, note_lock, false}};
  const std::vector<std::string> write = {"write"}, read = {"read"};
  EXPECT_EQ(detail::dispatch(write, table), 0);
  EXPECT_TRUE(g_saw_lock);
  EXPECT_TRUE(free_to_take(write_lock_path()));
  EXPECT_EQ(detail::dispatch(read, table), 0);
  EXPECT_FALSE(g_saw_lock);
}

}  // namespace
}  // namespace accel::niriconfig
