// The user's `nexil` command in their directory of executables: a link to
// the installed payload's launcher script or a copy of it, or nothing at
// all where a package owns it; and, for a launcher of ours, that directory
// on the login shells' PATH and the completion of the user's shell.
#pragma once

#include <expected>
#include <string>

#include "nexil/session/env.h"

namespace nexil::session {

// "repo-link", "repo-copy" or "package-managed" (which writes nothing).
// Whether the launcher changed.
std::expected<bool, std::string> SyncLauncher(const Env& env, const std::string& payload, const std::string& mode);

// SyncLauncher, then the PATH block and the completion script of SHELL's
// shell (bash when SHELL is empty; none for a shell other than bash, zsh
// and fish). Whether the launcher changed.
std::expected<bool, std::string> InstallLauncher(const Env& env, const std::string& payload, const std::string& mode);

}  // namespace nexil::session
