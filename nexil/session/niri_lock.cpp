#include "nexil/session/niri_lock.h"

#include "base/lock_in.h"
#include "base/xdg.h"

namespace nexil::session {

std::expected<IntegrationLock, std::string> niriConfigLock(
    const Env& env, std::chrono::milliseconds wait, const std::function<void(const std::string& path)>& on_wait) {
  const std::string runtime = base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str());
  const std::string home = env.Get("HOME");
  const std::string cache = base::xdg_dir(env.Get("XDG_CACHE_HOME").c_str(), home, home.empty() ? "" : ".cache");
  auto fd = base::lock_niri_config(runtime, cache, wait, on_wait);
  if (!fd) return std::unexpected(fd.error());
  return *fd < 0 ? IntegrationLock() : IntegrationLock(*fd);
}

}  // namespace nexil::session
