// The shell's configuration for Umbriel and Hyprland: installed from the
// payload's defaults without replacing what the user changed, and refreshed
// at each login of those compositors.
#pragma once

#include <expected>
#include <string>

#include "nexil/session/compositor_files.h"
#include "nexil/session/env.h"

namespace nexil::session {

// Installs or updates the configuration of compositor `name` ("umbriel" or
// "hyprland") in `config` from `defaults`; both absolute. `take` lets a
// foreign Hyprland configuration be replaced (after a backup).
//
// A managed file is written only where it is missing, or still holds what
// `.nexil-sums` says the shell wrote there; anything else is kept and
// named. Backups carry the local time (base::clock) to the second.
std::expected<CompositorInstall, std::string> InstallCompositorConfig(const std::string& name,
                                                                      const std::string& defaults,
                                                                      const std::string& config, bool take);

// Moves `source` to `backup` only into an empty name: one taken already,
// or taken while the move is made, is "backup already exists: <backup>".
std::expected<void, std::string> moveCompositorBackup(const std::string& source, const std::string& backup);

// Gives the compositor the shell's colours: the accelerator's native
// `target` when the payload ships its manifest, else the payload's colour
// script `script`. Best effort: a failure is not reported.
void applyCompositorColours(const Env& env, const std::string& payload, const std::string& target,
                            const std::string& script);

// The login-time refresh of the running compositor's configuration from
// the payload at `payload`: install, colours, the niri binds carried over,
// and a reload where the compositor needs one. Sessions of other
// compositors, and compositors the policy keeps the shell out of, are left
// alone.
std::expected<void, std::string> CompositorLogin(Env& env, const std::string& payload);

}  // namespace nexil::session
