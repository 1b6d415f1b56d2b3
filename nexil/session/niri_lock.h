// niri's configuration as this program edits it: the one edit of
// base/niri_config.h, its lock found from this program's environment (the
// runtime directory, else the cache home) rather than the process's, so
// a caller that was handed another environment locks where it writes.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "base/niri_config.h"
#include "nexil/session/env.h"

namespace nexil::session {

// The edit, its lock tried until `wait` has passed (base's clock); the
// lock's message when another writer held it all along.
std::expected<base::niri::Edit, std::string> niriEdit(const Env& env,
                                                      std::chrono::milliseconds wait = base::niri::kLockWait);

}  // namespace nexil::session
