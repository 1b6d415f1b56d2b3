// niri's configuration as this program edits it: the one edit of
// base/niri_config.h, its lock found from this program's environment (the
// runtime directory, else the cache home) rather than the process's, so
// a caller that was handed another environment locks where it writes.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "base/niri_config.h"
#include "nexil/session/env.h"

namespace nexil::session {

// The edit, its lock waited for in its queue until `wait` has passed
// (base's clock); the lock's message, naming its file, when another
// writer held it all along. `on_wait` gets that path when the first try
// finds the lock held.
std::expected<base::niri::Edit, std::string> niriEdit(
    const Env& env, std::chrono::milliseconds wait = base::niri::kLockWait,
    const std::function<void(const std::string& path)>& on_wait = {});

}  // namespace nexil::session
