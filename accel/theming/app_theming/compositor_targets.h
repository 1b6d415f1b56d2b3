// The compositor targets: the generated palette carried into Umbriel and
// Hyprland as colour files beside their main configuration (written only
// while that file is the shell's own), with Umbriel's blur rules for the
// shell's glass surfaces, and into kelbo through its settings interface.
// The marker check `managed` lives with the other target gates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/paths.h"

namespace accel::compositor_targets {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

// ROOT/templates/<name> with each "${role_alpha}" filled from `colours`
// (#808080 for a role it lacks): "#RRGGBBalpha", or "rgba(rrggbbalpha)"
// in the rgba form.
Result<std::string> render(const std::string& colors_root, const Json& colours, std::string_view template_name,
                           bool rgba);

// Umbriel's colour file; `policy` is the glass policy as JSON text, built
// from the configuration when none (or empty).
Result<void> umbriel(const Paths& paths, const Json& config, const std::optional<std::string>& policy);

// kelbo's seed colour, scheme and light or dark theme, set where they differ.
Result<void> kelbo(const Paths& paths, const Json& config);

// Hyprland's colour file, and a reload when the file first appears.
Result<void> hyprland(const Paths& paths, const Json& config);

}  // namespace accel::compositor_targets
