#include "nexil/session/niri_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/clock.h"
#include "base/xdg.h"

namespace nexil::session {

namespace {

// The directory made 0700 when missing, as the accelerator makes it.
int openIn(const std::string& dir) {
  if (dir.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) return -1;
  const std::string path = dir + "/niri-config.lock";
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::expected<IntegrationLock, std::string> niriConfigLock(const Env& env, std::chrono::milliseconds wait) {
  const std::string runtime = base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str());
  int fd = runtime.empty() ? -1 : openIn(runtime + "/nexil");
  if (fd < 0) {
    const std::string home = env.Get("HOME");
    std::string cache = base::xdg_dir(env.Get("XDG_CACHE_HOME").c_str(), home, home.empty() ? "" : ".cache");
    if (!cache.empty() && (::mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST)) fd = openIn(cache + "/nexil");
  }
  if (fd < 0) return IntegrationLock();
  IntegrationLock lock(fd);
  const auto deadline = base::clock::monotonic() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return IntegrationLock();
    if (base::clock::monotonic() >= deadline) break;
    base::clock::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(std::string("another niri configuration change is still being written; try again"));
}

}  // namespace nexil::session
