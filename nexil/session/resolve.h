// Completing a session environment from the systemd user manager, for
// commands that run from a terminal or a service: only what is missing is
// added, and the manager is trusted only for the same display.
#pragma once

#include <string>
#include <string_view>

#include "nexil/session/env.h"
#include "nexil/session/systemd.h"

namespace nexil::session {

// A value as the manager's show-environment prints it, as the manager
// holds it: one whole $'...' word (what it prints for values with blanks
// or characters special to a shell) decoded as bash decodes it, up to a
// decoded NUL as bash keeps it; any other text as printed.
std::string managerValue(std::string_view printed);

void sessionEnvironment(Env& env, Systemd& manager);
Env& Resolve(Env& env, Systemd& manager);

}  // namespace nexil::session
