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

std::string cache_home() {
  const std::string cache = base::xdg_absolute(env("XDG_CACHE_HOME").c_str());
  if (!cache.empty()) return cache;
  const std::string home = env("HOME");
  return home.empty() ? "" : home + "/.cache";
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
  for (const auto& chain : base::niri_lock_places(base::xdg_dir("XDG_RUNTIME_DIR"), cache_home())) {
    if (!chain.back().empty()) return chain.back() + "/" + std::string(base::kNiriLockName);
  }
  return "/" + std::string(base::kNiriLockName);
}

std::expected<WriteLock, std::string> lock_writes(std::chrono::milliseconds bound) {
  auto fd = base::lock_niri_config(base::xdg_dir("XDG_RUNTIME_DIR"), cache_home(), bound);
  if (!fd) return std::unexpected(fd.error());
  return *fd < 0 ? WriteLock() : WriteLock(*fd);
}

}  // namespace accel::niriconfig
