#include "accel/niri/niriconfig/write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/clock.h"
#include "base/xdg.h"

namespace accel::niriconfig {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The directory made 0700 when missing, as the window locks beside it are.
bool ensure_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  return false;
}

int open_lock(const std::string& dir) {
  if (dir.empty() || !ensure_dir(dir)) return -1;
  const std::string path = dir + "/niri-config.lock";
  int fd;
  do {
    // Close-on-exec: a grandchild niri leaves behind must not keep the
    // lock once the command has ended.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string runtime_lock_dir() {
  const std::string runtime = base::xdg_dir("XDG_RUNTIME_DIR");
  return runtime.empty() ? "" : runtime + "/nexil";
}

std::string cache_home() {
  const std::string cache = base::xdg_absolute(env("XDG_CACHE_HOME").c_str());
  if (!cache.empty()) return cache;
  const std::string home = env("HOME");
  return home.empty() ? "" : home + "/.cache";
}

std::string cache_lock_dir() {
  const std::string cache = cache_home();
  return cache.empty() ? "" : cache + "/nexil";
}

}  // namespace

WriteLock& WriteLock::operator=(WriteLock&& other) noexcept {
  if (this != &other) {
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
  const std::string runtime = runtime_lock_dir();
  return (runtime.empty() ? cache_lock_dir() : runtime) + "/niri-config.lock";
}

std::expected<WriteLock, std::string> lock_writes(std::chrono::milliseconds bound) {
  int fd = open_lock(runtime_lock_dir());
  if (fd < 0 && !cache_home().empty() && ensure_dir(cache_home())) fd = open_lock(cache_lock_dir());
  if (fd < 0) return WriteLock();
  WriteLock lock(fd);
  const auto deadline = base::clock::monotonic() + bound;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return WriteLock();  // a file system without locks: as unlocked
    if (base::clock::monotonic() >= deadline) break;
    base::clock::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(std::string("another niri configuration change is still being written; try again"));
}

}  // namespace accel::niriconfig
