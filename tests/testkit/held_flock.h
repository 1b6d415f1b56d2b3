// An exclusive flock held on a lock file through an open file description
// of its own, as a second process would hold it, until the value goes.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace testkit {

struct HeldFlock {
  int fd;
  explicit HeldFlock(const std::filesystem::path& file)
      : fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  HeldFlock(const HeldFlock&) = delete;
  HeldFlock& operator=(const HeldFlock&) = delete;
  ~HeldFlock() { ::close(fd); }
};

// Whether another open file description could take the lock on `file`
// now (a file that is not there holds no lock).
inline bool flock_free(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace testkit
