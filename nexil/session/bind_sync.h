// The user's niri key bindings and keyboard settings carried over into the
// shell's configuration for Umbriel and Hyprland, as the file
// `config.d/60-from-niri.<ext>` beside the shipped defaults.
#pragma once

#include <expected>
#include <string>

#include "nexil/session/env.h"

namespace nexil::session {

// Reads the binds through the accelerator and writes the compositor's
// generated file in `config`. `kind` is "umbriel" or "hyprland"; `payload`
// and `config` are absolute. Sets NEXIL_SHELL to `payload` in `env`.
std::expected<void, std::string> SyncCompositor(Env& env, const std::string& kind, const std::string& payload,
                                                const std::string& config);

}  // namespace nexil::session
