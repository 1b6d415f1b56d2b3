// The one live instance of the shell on the shell's Wayland display, which
// most commands talk to.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "nexil/session/env.h"

namespace nexil::cmd {

struct LiveShell {
  std::string dir;  // the resolved shell directory
  pid_t pid = 0;
};

// Candidates: the given directory, else NEXIL_RUNTIME_DIR, alone; without
// either, the payload of NEXIL_BASH_LAUNCHER and then the candidate payload
// directories. A candidate counts when exactly one instance of its
// shell.qml runs on the display.
std::optional<LiveShell> windowShell(const std::string& dir);
// The same on the display of `session` (shellIPCSession), for a caller that
// calls the shell in that session afterwards and builds it only once.
std::optional<LiveShell> windowShell(const std::string& dir, const session::Env& session);

}  // namespace nexil::cmd
