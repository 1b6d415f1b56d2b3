// The user's niri key bindings and keyboard settings carried over into the
// shell's configuration for Umbriel and Hyprland, as the file
// `config.d/60-from-niri.<ext>` beside the shipped defaults.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/session/env.h"

namespace nexil::session {

// Reads the binds through the accelerator and writes the compositor's
// generated file in `config`. `kind` is "umbriel" or "hyprland"; `payload`
// and `config` are absolute. Sets NEXIL_SHELL to `payload` in `env`.
std::expected<void, std::string> SyncCompositor(Env& env, const std::string& kind, const std::string& payload,
                                                const std::string& config);

// One bind as the accelerator's niri reader lists it. No category reads
// as "Other".
struct niriBind {
  std::string Key;
  std::string Action;
  std::string Options;
  std::optional<std::string> Category;
  std::string Description;
  bool Commented = false;
};

// The whole generated file for `kind`: the binds that differ from the
// shipped niri defaults, the shipped keys the user no longer has, and the
// keyboard settings of `input`. `umbrielDefaults` is empty for Hyprland.
std::expected<std::string, std::string> renderNiriSync(std::string_view kind, const std::vector<niriBind>& binds,
                                                       std::string_view niriDefaults,
                                                       std::string_view umbrielDefaults, std::string_view input);

// The action's words joined by single blanks, one trailing ";" dropped.
std::string normalizeAction(std::string_view action);

// Umbriel writes wheel keys without "Scroll"; Hyprland names its
// modifiers and wheel directions its own way, joined by " + ".
std::string translatedCombo(std::string_view kind, std::string_view combo);

// The command line a spawn action runs: a spawn-sh action's text as it
// is, else the quoted arguments shell-quoted; empty without any.
std::string spawnAction(std::string_view action);

}  // namespace nexil::session
