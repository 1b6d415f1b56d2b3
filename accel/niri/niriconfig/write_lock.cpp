/*
 * Takes the niri config lock within a time bound and returns an owner that closes the descriptor
 * when destroyed or assigned over.
 */
#include "accel/niri/niriconfig/write_lock.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/lock_in.h"
#include "base/xdg.h"

namespace accel::niriconfig {

namespace {

// Without a home the lock has no cache place; the runtime one still counts.
std::string cache_home() { return base::xdg_dir_if_home("XDG_CACHE_HOME"); }

}  // namespace

WriteLock& WriteLock::operator=(WriteLock&& other) noexcept {
  if (this != &other) {
    // The held descriptor would leak if not closed first; clearing the other's keeps two owners
    // from closing the same one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

WriteLock::~WriteLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string write_lock_path() {
  for (const auto& chain : base::niri_lock_places(base::xdg_dir("XDG_RUNTIME_DIR"), cache_home())) {
    if (!chain.back().empty()) return chain.back() + "/" + std::string(base::kNiriLockName);
  }
  return "/" + std::string(base::kNiriLockName);
}

std::expected<WriteLock, std::string> lock_writes(std::chrono::milliseconds bound) {
  auto fd = base::lock_niri_config(base::xdg_dir("XDG_RUNTIME_DIR"), cache_home(), bound);
  if (!fd) return std::unexpected(fd.error());
  // A negative descriptor without an error still counts as success, with an owner that holds
  // nothing.
  return *fd < 0 ? WriteLock() : WriteLock(*fd);
}

}  // namespace accel::niriconfig
