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
std::expected<CompositorInstall, std::string> InstallCompositorConfig(const std::string& name,
                                                                      const std::string& defaults,
                                                                      const std::string& config, bool take);

// The login-time refresh of the running compositor's configuration from
// the payload at `payload`.
std::expected<void, std::string> CompositorLogin(Env& env, const std::string& payload);

}  // namespace nexil::session
