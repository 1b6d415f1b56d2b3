// `nexil cli hub-update all ''|data REGISTRY`: after a base update, the
// setup script's call that brings the hub items up to date against a
// rollback checkpoint, restarting the shell when a plugin changed.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/cmd/handler.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

// The arguments after the word; the exit status.
int installerHubUpdate(std::span<const std::string> args);
int installerHubUpdate(std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err);

std::optional<int> hubUpdateWord(Args words);

namespace detail {

// How long the shell's own `restart -q -c` may take when its outcome
// cannot be verified (it is waited on, and its end does not matter).
inline constexpr std::chrono::seconds kUnverifiedRestartLimit{120};

// The restart probe the session calls for: none without a restart to make;
// with test hooks, NEXIL_TEST_RESTART_PROBE (answers such as "1 0", given
// in turn, 2 once they run out) stands in for the session.
std::function<int()> restartProbe(const session::Env& env, const std::string& shell, base::proc::Writer& err);

}  // namespace detail

}  // namespace nexil::cmd
