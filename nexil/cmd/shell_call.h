// Calling a function of the running shell: the shell runtime's own
// executable runs `ipc --pid <pid> call <target> <function> [args…]` in the
// graphical session's environment, and its output and status are passed on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

// The runtime's IPC client has no time limit of its own; one that has not
// answered within this is stopped (its status is then 128 + SIGKILL).
inline constexpr std::chrono::seconds kShellCallLimit{120};

// `<exe> ipc --pid <pid> call <call…>` with exactly `env` as its
// environment; everything else about the run is the caller's to set.
base::proc::Spec ipcCommand(const std::string& exe, pid_t pid, const std::vector<std::string>& call,
                            const std::vector<std::string>& env);

// The session every call of the shell runtime runs in: ours, completed from
// the user's service manager. Its ShellDisplay is the shell's display.
session::Env shellIPCSession();

// That session as the child's environment, sorted NAME=value texts, with the
// shell's Wayland display.
std::vector<std::string> shellIPCEnv();
std::vector<std::string> shellIPCEnv(const session::Env& session);

// Runs a fresh command from `make` with `input` and its output held in
// memory; a shell that is not ready yet gets one more attempt after
// `delay`. Returns 0, the child's status, 128 + the signal that ended it,
// or 1 with "nexil ipc: …" when it could not be started.
int runTargetCommand(const std::function<base::proc::Spec()>& make, base::proc::Input input, base::proc::Writer& out, base::proc::Writer& err,
                     std::chrono::milliseconds delay);

struct CallResult {
  int status = 0;
  bool found = false;  // false: the instance's executable is unknown; nothing ran
};

// Calls the instance `pid` with the call (target, function, arguments), in
// the session of shellIPCSession: built anew, or the one given.
CallResult callLiveTargetTo(pid_t pid, const std::vector<std::string>& call, base::proc::Writer& out, base::proc::Writer& err);
CallResult callLiveTargetTo(pid_t pid, const std::vector<std::string>& call, base::proc::Writer& out, base::proc::Writer& err,
                            const session::Env& session);

// Calls the live shell of the default shell directory quietly: no input,
// output discarded, no retry. True when it answered with status 0.
bool shellCall(const std::string& target, const std::vector<std::string>& rest);

}  // namespace nexil::cmd
