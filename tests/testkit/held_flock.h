// An exclusive flock held on a lock file through an open file description
// of its own, as a second process would hold it, until the value goes.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/testkit/testkit.h"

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

// The waiters queued in the kernel for a lock on `file`: its lines in
// /proc/locks that start "->"; -1 when the file is not there.
inline int flock_waiters(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return -1;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  int n = 0;
  for (const std::string& line : split_lines(read_file("/proc/locks")))
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) ++n;
  return n;
}

}  // namespace testkit
