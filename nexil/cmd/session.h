// `nexil run --session`: the process a user service keeps alive as the
// shell. It brings a packaged copy in step, sweeps what an earlier shell
// left, prepares the environment, waits for the compositor's socket and
// replaces itself with the shell runtime, so that the service's main
// process is the shell. The launch steps the lifecycle commands share live
// here too.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/common.h"
#include "nexil/session/env.h"
#include "nexil/session/orphans.h"
#include "nexil/session/systemd.h"

namespace nexil::cmd {

// A session invocation is "--session" among -c/--config DIR pairs and
// nothing else; the last DIR is the explicit shell directory.
struct SessionArgs {
  bool session = false;
  std::string configDir;
};
SessionArgs readSessionArgs(Args args);

// The arguments after "run"; nothing when they are not a session
// invocation. Returns only on failure: otherwise this process becomes the
// shell.
std::optional<int> runSession(Args args);

// The sweep of this user's leftovers, tied to `manager` (which must
// outlive it).
session::Orphans orphans(const std::string& runtimeDir, session::Systemd& manager,
                         const std::vector<std::string>& candidates);

// The package sync for the user's own copy of the shell.
std::expected<void, std::string> syncLaunchPackage(const session::Env& env);

// Makes `env` the runtime's exact environment and waits for the display.
std::expected<void, std::string> prepareLaunch(session::Env& env, const std::string& runtime,
                                               const std::string& shellDir, const std::string& runtimeDir,
                                               const std::string& launcherFallback, session::Systemd& manager);

// Up to 10 s for the session's Wayland socket.
std::expected<void, std::string> waitWayland(const session::Env& env, const std::string& runtimeDir);

// The path to execute the runtime by, so that the shell process is named
// nexil-shell: a per-runtime link under <runtimeDir>/nexil/bin, or the
// runtime itself where no link can be made.
std::string shellExecBin(const std::string& runtime, const std::string& runtimeDir);

}  // namespace nexil::cmd
