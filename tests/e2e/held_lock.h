// Another writer holding a named lock for a while: the flock is taken (its
// directory made) before the thread starts, and let go when `hold` has
// passed. Join the thread before the test ends.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace e2e {

inline std::thread holdLockFor(const std::filesystem::path& lock, std::chrono::milliseconds hold) {
  std::filesystem::create_directories(lock.parent_path());
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << lock;
  EXPECT_EQ(::flock(fd, LOCK_EX), 0) << lock;
  return std::thread([fd, hold] {
    std::this_thread::sleep_for(hold);
    ::close(fd);
  });
}

}  // namespace e2e
