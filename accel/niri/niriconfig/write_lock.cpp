#include "accel/niri/niriconfig/write_lock.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/lock_in.h"
#include "base/xdg.h"

namespace accel::niriconfig {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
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
  const std::string cache = cache_home();
  auto fd = base::lock_in({{runtime_lock_dir()}, {cache, cache_lock_dir()}}, "niri-config.lock", bound);
  if (!fd) return std::unexpected(std::string("another niri configuration change is still being written; try again"));
  return *fd < 0 ? WriteLock() : WriteLock(*fd);
}

}  // namespace accel::niriconfig
