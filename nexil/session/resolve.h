// Completing a session environment from the systemd user manager, for
// commands that run from a terminal or a service: only what is missing is
// added, and the manager is trusted only for the same display.
#pragma once

#include "nexil/session/env.h"
#include "nexil/session/systemd.h"

namespace nexil::session {

void sessionEnvironment(Env& env, Systemd& manager);
Env& Resolve(Env& env, Systemd& manager);

}  // namespace nexil::session
