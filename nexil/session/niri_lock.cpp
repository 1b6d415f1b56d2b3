/*
 * Takes the lock on niri's configuration, found through the given Env's runtime and cache
 * directories, and hands it over as an IntegrationLock.
 */
#include "nexil/session/niri_lock.h"

#include "base/lock_in.h"
#include "base/xdg.h"

namespace nexil::session {

std::expected<IntegrationLock, std::string> niriConfigLock(const Env& env, std::chrono::milliseconds wait) {
  const std::string runtime = base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str());
  const std::string cache =
      base::xdg_dir_if_home(env.Get("XDG_CACHE_HOME").c_str(), base::home_dir(env.Get("HOME").c_str()), ".cache");
  auto fd = base::lock_niri_config(runtime, cache, wait);
  if (!fd) return std::unexpected(fd.error());
  // A negative descriptor is not an error; it gives a default-constructed lock.
  return *fd < 0 ? IntegrationLock() : IntegrationLock(*fd);
}

}  // namespace nexil::session
