/*
 * Tests namedLock against real kernel locks in a sandbox directory. The fixture opens that
 * directory as a payload::Root and can fork a second process that takes the same lock, since flock
 * conflicts arise between separate opens of a file. Two pipes order the processes: one reports
 * that the child has the lock, the other keeps it waiting until release(). The tests then watch
 * how the wait ends: with the lock, at the deadline or by a cancel.
 */
#include "nexil/prebuilt/lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Release order matters: holdElsewhere() stores the child and the pipe end that keeps it alive,
// and release() must run before either is reused.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "gen";
    fs::create_directories(dir);
    auto r = payload::Root::Open(dir.string());
    ASSERT_TRUE(r) << r.error().text;
    root = std::move(*r);
  }
  // Runs after failed assertions too, so a test that stops early leaves no child holding the lock.
  void TearDown() override { release(); }

  // Another process takes the lock and keeps it until release().
  void holdElsewhere(const fs::path& path) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(quit_), 0);
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    // The child closes its copy of quit_'s write end first. While it held one, its read below
    // would never see end of file and release() would wait forever.
    if (holder_ == 0) {
      ::close(quit_[1]);
      ::close(ready[0]);
      // Opened after the fork on purpose: a descriptor inherited from the parent would share one
      // open file description, and flock would see no conflict.
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(quit_[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(quit_[0]);
    char c = 0;
    // Blocks until the child has tried the lock, so the caller cannot race ahead of it.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
  }
  void release() {
    // Makes a second call harmless: TearDown() comes after tests that have already released, and
    // quit_[1] must not be closed twice.
    if (holder_ <= 0) return;
    ::close(quit_[1]);
    ::waitpid(holder_, nullptr, 0);
    holder_ = 0;
  }

  testkit::Sandbox box;
  fs::path dir;
  payload::Root root;
  pid_t holder_ = 0;
  int quit_[2] = {-1, -1};
};

TEST_F(LockTest, CreatesAPrivateLockFileAndHoldsItUntilClosed) {
  auto lock = namedLock(Context(), root, ".velmo-webengine.lock");
  ASSERT_TRUE(lock) << lock.error().text;
  struct stat st {};
  ASSERT_EQ(::stat((dir / ".velmo-webengine.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // namedLock passes no O_CLOEXEC, so this flag comes from root.open. Without it a program started
  // meanwhile would inherit the description and keep the lock beyond close().
  EXPECT_NE(::fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC, 0);
  // A second open file description cannot have it meanwhile.
  int other = ::open((dir / ".velmo-webengine.lock").c_str(), O_RDWR);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(lock->close("lock"));
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(LockTest, HeldElsewhereWaitsForTheContextAndLeavesTheFile) {
  fs::path path = dir / "held.lock";
  holdElsewhere(path);
  auto start = std::chrono::steady_clock::now();
  auto lock = namedLock(Context::WithTimeout(100ms), root, "held.lock");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().deadlineExceeded()) << lock.error().text;
  EXPECT_EQ(lock.error().text, "context deadline exceeded");
  EXPECT_GE(took, 100ms);
  // The upper bound leaves room for a slow machine and still catches a wait that overruns its 100
  // ms deadline.
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(fs::is_regular_file(path));

  // Released meanwhile: the wait ends with the lock.
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    release();
  });
  auto got = namedLock(Context::WithTimeout(5s), root, "held.lock");
  later.join();
  EXPECT_TRUE(got) << got.error().text;
}

TEST_F(LockTest, CancelEndsTheWait) {
  holdElsewhere(dir / "held.lock");
  Context ctx;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto lock = namedLock(ctx, root, "held.lock");
  canceller.join();
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().canceled()) << lock.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // Even an ended context gets one attempt.
  release();
  // It succeeds because flock is tried before ctx.wait is asked, so a free lock is had even from a
  // cancelled context.
  EXPECT_TRUE(namedLock(ctx, root, "held.lock"));
}

// On the test clock every wait is logged instead of taken: 20 ms apart,
// until the 100 ms are used up.
TEST_F(LockTest, RetriesEveryTwentyMilliseconds) {
  if (!base::kTestHooks) GTEST_SKIP() << "the clock seam is in builds with the test hooks only";
  holdElsewhere(dir / "held.lock");
  fs::path log = box.root / "sleeps";
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_CLOCK", "1700000000");
  env.set("NEXIL_TEST_SLEEP_LOG", log.c_str());
  auto lock = namedLock(Context::WithTimeout(100ms), root, "held.lock");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().deadlineExceeded()) << lock.error().text;
  EXPECT_EQ(testkit::read_file(log), "20\n20\n20\n20\n20\n");
}

TEST_F(LockTest, OnlyARegularFileIsALock) {
  fs::create_directory(dir / "dir.lock");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
  // The two fail at different steps: the directory in the open, with EISDIR, and the FIFO only at
  // the S_ISREG check after an open that succeeds.
  for (const char* name : {"dir.lock", "fifo.lock"}) {
    auto lock = namedLock(Context(), root, name);
    ASSERT_FALSE(lock) << name;
    EXPECT_EQ(lock.error().text, "not a regular runtime add-on lock") << name;
  }
  // A link in its place is not followed: the open's own error.
  testkit::write_file(box.root / "elsewhere", "");
  // The target exists, so the error can only come from refusing the link, not from a missing file.
  fs::create_symlink("../elsewhere", dir / "link.lock");
  auto lock = namedLock(Context(), root, "link.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().code, ELOOP) << lock.error().text;
}

}  // namespace
}  // namespace nexil::prebuilt
