// The lifecycle commands under the runit user service, when no systemd user
// manager is usable: the service decides the command when it owns, or
// should own, the shell of this directory in this graphical session, and
// refuses to touch one that runs another shell or session.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/lifecycle.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

// Nothing when the service is not this shell's and the command goes on
// with its other paths; otherwise the command's outcome.
std::optional<std::expected<void, std::string>> runRunitLifecycle(
    const std::string& serviceDir, const std::string& launcher, session::Env& env, const std::string& command,
    const std::string& shellDir, const LifecycleOptions& options, const std::string& display,
    const std::vector<pid_t>& instances);

// The same runtime directory, display and compositor, and no compositor
// socket that both name differently.
bool runitSameSession(const session::Env& a, const session::Env& b);

}  // namespace nexil::cmd
