// The media runner and the cache lock at their edges: process groups
// killed whole, an exit at the limit, cancellation through a pipe, and
// locks held by another process.
#include "accel/media/thumbgen/media.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/testkit/testkit.h"

namespace accel::thumbgen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Running, not a zombie waiting for whoever adopted it.
bool alive(pid_t pid) {
  std::string stat;
  try {
    stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (...) {
    return false;
  }
  auto close = stat.rfind(')');
  return !stat.empty() && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(MediaRunner, AnOverrunKillsTheGrandchildToo) {
  testkit::Sandbox box;
  fs::path pid_file = box.root / "pid";
  auto r = run_media_command_cancellable(
      {"/bin/sh", {"-c", "sleep 60 & echo $! >" + pid_file.string() + "; wait"}}, 1, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(r.error().text, "media decoder timed out");
  pid_t grandchild = std::stoi(testkit::read_file(pid_file));
  // The sleep was re-parented away from us; it must be gone, not left over.
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));
  // Nothing of ours is left to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(MediaRunner, AnExitAsTheLimitPassesIsAnExit) {
  // The program sleeps just about the whole limit: whichever side of the
  // limit the exit falls, once it has exited it is reported so.
  for (int i = 0; i < 5; ++i) {
    auto r = run_media_command_cancellable({"/bin/sh", {"-c", "sleep 0.99; exit 0"}}, 1, std::nullopt);
    if (!r) {
      EXPECT_EQ(r.error().text, "media decoder timed out");
      continue;
    }
    EXPECT_TRUE(r->success());
  }
}

TEST(MediaRunner, AnOpenPipeNeverCancelsAndItsClosingDoes) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto ok = run_media_command_cancellable({"/bin/sh", {"-c", "sleep 0.3"}}, 5, fds[0]);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success());
  testkit::Sandbox box;
  fs::path pid_file = box.root / "pid";
  std::thread closer([&] {
    std::this_thread::sleep_for(500ms);
    ::close(fds[1]);
  });
  auto start = std::chrono::steady_clock::now();
  auto r = run_media_command_cancellable(
      {"/bin/sh", {"-c", "sleep 60 & echo $! >" + pid_file.string() + "; wait"}}, 30, fds[0]);
  auto took = std::chrono::steady_clock::now() - start;
  closer.join();
  ::close(fds[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Interrupted);
  EXPECT_EQ(r.error().text, "media request cancelled");
  EXPECT_LT(took, 2s);
  pid_t grandchild = std::stoi(testkit::read_file(pid_file));
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(CacheLock, HeldByAnotherProcessAndLinksAndSurvival) {
  testkit::Sandbox box;
  fs::path out = box.root / "thumb.png";
  fs::path lock = box.root / "thumb.png.lock";
  int go[2], held[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(held), 0);
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(fd, LOCK_EX);
    char c = 1;
    (void)!::write(held[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  // One attempt and no 10 ms sleep (the quickest of a few tries, for a
  // loaded machine).
  auto quickest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto busy = cache_lock_cancellable(out.string(), 0, std::nullopt);
    quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
    EXPECT_FALSE(busy);
  }
  EXPECT_LT(quickest, 10ms);
  auto busy = cache_lock_cancellable(out.string(), 0, std::nullopt);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(busy.error().text, "another process held " + out.string() + ".lock past the 0 ms wait; try again");
  (void)!::write(go[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  {
    auto free = cache_lock_cancellable(out.string(), 0, std::nullopt);
    EXPECT_TRUE(free);
  }
  EXPECT_TRUE(fs::is_regular_file(lock));
  fs::path linked = box.root / "linked.png";
  fs::create_symlink(lock, box.root / "linked.png.lock");
  auto refused = cache_lock_cancellable(linked.string(), 1, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_regular_file(lock));
  ASSERT_EQ(::mkfifo((box.root / "fifo.png.lock").c_str(), 0600), 0);
  auto fifo = cache_lock_cancellable((box.root / "fifo.png").string(), 1, std::nullopt);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text, "nonregular media cache lock");
}

}  // namespace
}  // namespace accel::thumbgen
