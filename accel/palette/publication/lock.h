// The palette-generation lock: an exclusive flock on
// palette-generation.lock in the generated directory, which every writer
// of the published palette files holds. It is taken with a bounded wait,
// or adopted from a parent that holds it and names its descriptor in
// NEXIL_PALETTE_LOCK_FD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accel/palette/publication/json_names.h"
#include "base/palette_set.h"

namespace accel::publication {

inline constexpr std::string_view kLockFileName = base::palette::kLockName;

// One descriptor with the lock held on it. An owned one is closed (and the
// lock released) when the handle goes; an adopted one belongs to the
// parent and stays open.
class LockHandle {
 public:
  LockHandle(int fd, bool owned) : fd_(fd), owned_(owned) {}
  LockHandle(LockHandle&& o) noexcept : fd_(o.fd_), owned_(o.owned_) { o.fd_ = -1; }
  LockHandle& operator=(LockHandle&&) = delete;
  LockHandle(const LockHandle&) = delete;
  ~LockHandle() { release(); }

  int fd() const { return fd_; }
  bool owned() const { return owned_; }
  // Closes an owned descriptor now.
  void release();

 private:
  int fd_;
  bool owned_;
};

// Creates the generated directory and the lock file as needed and waits up
// to 30 s in the lock's queue (detail::flock_within's message when it
// passes: the lock's path, and another process that held it past the wait).
Result<LockHandle> lock(const std::string& generated);

// The inherited descriptor, checked to be the lock file of `generated` and
// locked without waiting; none when NEXIL_PALETTE_LOCK_FD is unset or not
// UTF-8 (the caller then takes the lock itself).
std::optional<Result<LockHandle>> adopt_inherited(const std::string& generated);

namespace detail {
// <generated>/palette-generation.lock.
std::string lock_path(const std::string& generated);
// Adoption of the descriptor named by `value`.
Result<LockHandle> adopt(std::string_view value, const std::string& generated);
// A signed 32-bit decimal with an optional sign and nothing else.
std::optional<int> parse_fd(std::string_view value);
}  // namespace detail

}  // namespace accel::publication
