// The sixteen theming targets built into the accelerator, in their fixed
// order (which is also the order the input fingerprint visits them), with
// their legacy module script, lock file and lock wait, and the one
// dispatcher that runs a target's body.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/lock.h"
#include "accel/theming/app_theming/paths.h"

namespace accel::targets {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

enum class Target : std::uint8_t {
  Chrome,
  Spicetify,
  GtkKde,
  Cava,
  Umbriel,
  Kelbo,
  Hyprland,
  PearDesktop,
  Limusic,
  Steam,
  Sddm,
  Terminals,
  Editors,
  Zed,
  ClaudeCode,
  Firefox,
};

inline constexpr std::size_t kCount = 16;

struct Properties {
  std::string_view name;
  std::string_view legacy_script;
  std::string_view lock_file;
  unsigned wait_seconds;
};

const Properties& properties(Target t);
inline std::string_view name(Target t) { return properties(t).name; }
const std::array<Target, kCount>& all();

std::optional<Target> by_name(std::string_view word);
std::optional<Target> by_legacy_script(std::string_view script);

// Runs the target's body once and returns its one result.
Result<void> run(Target t, const Paths& paths, const Json& config);

// <colors root>/targets/<name>.json
std::string manifest(Target t, std::string_view colors_root);

// Whether the target's application is present on this machine.
bool installed(Target t, const Paths& paths);

// The native target a manifest declares, or none (then it is a script
// manifest).
std::optional<Target> declared(std::string_view colors_root, std::string_view manifest_path, const Json& manifest);

// <device>:<inode>:<size>:<mtime s>:<mtime ns> of the running executable.
Result<std::string> binary_identity();

// The target's own lock: <generated>/<lock file> with its wait.
Result<app_theming::ThemeLock> lock(Target t, const Paths& paths);

}  // namespace accel::targets
