// The theming engine's cross-process exclusion: an exclusive flock on a
// named, empty lock file in the generated directory, taken with a bounded
// wait and held for as long as the handle lives.
#pragma once

#include <string>

#include "accel/theming/app_theming/error.h"

namespace accel::app_theming {

class ThemeLock {
 public:
  explicit ThemeLock(int fd) : fd_(fd) {}
  ThemeLock(ThemeLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ThemeLock& operator=(ThemeLock&&) = delete;
  ThemeLock(const ThemeLock&) = delete;
  ~ThemeLock();

  // The locked descriptor (close-on-exec), for a child that must keep the
  // lock held for as long as it runs.
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens (creating it 0600) without following a link or blocking, then
// waits its turn in the lock's queue for up to `wait_seconds`: the wait's
// message naming `path` when it runs out, "nonregular theme lock", or the
// system's error.
Result<ThemeLock> lock_for(const std::string& path, unsigned wait_seconds);

}  // namespace accel::app_theming
