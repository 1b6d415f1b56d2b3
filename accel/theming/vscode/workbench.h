// The `colors` of the generated VS Code-family theme: every workbench
// colour key with its value from the palette's roles, the terminal slots
// or a fixed literal, and the few values a light palette replaces.
#pragma once

#include "accel/theming/gotheme/string_map.h"

namespace accel::vscode {

// The 306 workbench colours of `palette` (snake_case roles) and `scss`
// (of which only term0..term15 are read).
gotheme::StringMap generate_colors(const gotheme::StringMap& palette, const gotheme::StringMap& scss);

}  // namespace accel::vscode
