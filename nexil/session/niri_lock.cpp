#include "nexil/session/niri_lock.h"

namespace nexil::session {

std::expected<base::niri::Edit, std::string> niriEdit(const Env& env, std::chrono::milliseconds wait,
                                                      const std::function<void(const std::string& path)>& on_wait) {
  return base::niri::Edit::begin_in(env.Get("XDG_RUNTIME_DIR"), env.Get("XDG_CACHE_HOME"), env.Get("HOME"), wait,
                                    on_wait);
}

}  // namespace nexil::session
