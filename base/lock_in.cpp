#include "base/lock_in.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/clock.h"

namespace base {

namespace {

bool make_chain(const std::vector<std::string>& chain) {
  if (chain.empty()) return false;
  for (const std::string& dir : chain) {
    if (dir.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) return false;
  }
  return true;
}

int open_in(const std::string& dir, std::string_view name) {
  const std::string path = dir + "/" + std::string(name);
  int fd;
  do {
    // Close-on-exec: a grandchild left behind must not keep the lock once
    // the command has ended.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::expected<int, LockBusy> lock_in(const std::vector<std::vector<std::string>>& candidates, std::string_view name,
                                     std::chrono::milliseconds wait) {
  int fd = -1;
  for (const auto& chain : candidates) {
    if (make_chain(chain) && (fd = open_in(chain.back(), name)) >= 0) break;
  }
  if (fd < 0) return -1;
  const auto deadline = clock::monotonic() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      ::close(fd);
      return -1;  // a file system without locks: as unlocked
    }
    if (clock::monotonic() >= deadline) break;
    clock::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  return std::unexpected(LockBusy{});
}

std::vector<std::vector<std::string>> niri_lock_places(const std::string& runtime, const std::string& cache_home) {
  return {{runtime.empty() ? "" : runtime + "/nexil"}, {cache_home, cache_home.empty() ? "" : cache_home + "/nexil"}};
}

std::expected<int, std::string> lock_niri_config(const std::string& runtime, const std::string& cache_home,
                                                 std::chrono::milliseconds wait) {
  auto fd = lock_in(niri_lock_places(runtime, cache_home), kNiriLockName, wait);
  if (!fd) return std::unexpected(std::string(kNiriLockBusy));
  return *fd;
}

}  // namespace base
