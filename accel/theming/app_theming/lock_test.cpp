#include "accel/theming/app_theming/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/testkit/testkit.h"

namespace accel::app_theming {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Another process that holds the lock until it is killed.
pid_t hold(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto held = lock_for(path, 5);
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'y');
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(ThemeLock, BoundedWaitFailsOnTimeAndAKilledHolderReleasesAtOnce) {
  testkit::Sandbox box;
  std::string path = (box.root / "applycolor.lock").string();
  pid_t holder = hold(path);
  ASSERT_GT(holder, 0);

  // Two waiters of this process exclude each other as two processes would;
  // both give up after their wait.
  auto start = Clock::now();
  std::optional<Error> errors[2];
  std::thread a([&] { if (auto l = lock_for(path, 1); !l) errors[0] = l.error(); });
  std::thread b([&] { if (auto l = lock_for(path, 1); !l) errors[1] = l.error(); });
  a.join();
  b.join();
  auto waited = Clock::now() - start;
  for (const auto& e : errors) {
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text, "another process held " + path + " past the 1 s wait; try again");
    EXPECT_EQ(e->kind, ErrorKind::TimedOut);
  }
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  // A wait of 0 makes one attempt.
  start = Clock::now();
  EXPECT_FALSE(lock_for(path, 0));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(15));

  kill_and_reap(holder);
  start = Clock::now();
  auto next = lock_for(path, 0);
  EXPECT_TRUE(next) << next.error().text;
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(15));
}

TEST(ThemeLock, WhatCannotBeALock) {
  testkit::Sandbox box;
  fs::create_directories(box.root / "dir");
  ASSERT_EQ(::mkfifo((box.root / "fifo").c_str(), 0600), 0);
  testkit::write_file(box.root / "target", "");
  fs::create_symlink(box.root / "target", box.root / "link");
  struct Case {
    std::string name, error;
  } cases[] = {
      {"dir", "nonregular theme lock"},
      {"fifo", "nonregular theme lock"},
      {"link", "Too many levels of symbolic links (os error 40)"},
      {"missing/x.lock", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto l = lock_for((box.root / c.name).string(), 0);
    ASSERT_FALSE(l) << c.name;
    EXPECT_EQ(l.error().text, c.error) << c.name;
  }
}

TEST(ThemeLock, AMissingLockFileIsCreatedPrivateAndStays) {
  testkit::Sandbox box;
  fs::path path = box.root / ".chrome-theme.lock";
  mode_t old = ::umask(0);
  {
    auto l = lock_for(path.string(), 0);
    ASSERT_TRUE(l) << l.error().text;
  }
  ::umask(old);
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::file_size(path), 0u);
  // Released with the handle: the next one gets it at once.
  EXPECT_TRUE(lock_for(path.string(), 0));
}

}  // namespace
}  // namespace accel::app_theming
