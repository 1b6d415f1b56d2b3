// The lock every writer of the user's niri configuration holds from its
// first read to its last rename, in this program and in the accelerator's
// configuration editor alike: the file "niri-config.lock" in
// <runtime dir>/nexil, else in <cache home>/nexil when the runtime
// directory has none to offer. Without it a bind added here while the
// settings pages write the same file is lost, each side reporting success.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "nexil/session/env.h"
#include "nexil/session/integration.h"

namespace nexil::session {

// What a writer waits for the lock before it gives up: the accelerator's
// own wait.
inline constexpr std::chrono::minutes kNiriLockWait{1};

// The exclusive lock, waited for in its queue until `wait` has passed
// (base's clock), then base's message for a wait that ran out, naming the
// lock file; `on_wait` gets that path when the first try finds the lock
// held. Where no lock file can be opened, or the file system knows no
// locks, the answer holds nothing and the write goes ahead, as the
// accelerator's does.
std::expected<IntegrationLock, std::string> niriConfigLock(
    const Env& env, std::chrono::milliseconds wait = kNiriLockWait,
    const std::function<void(const std::string& path)>& on_wait = {});

}  // namespace nexil::session
