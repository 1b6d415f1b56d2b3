// A whole `material-colors` generation into a stage directory, for a
// publisher that checks the palette files there and then moves them into
// place in one step; a light run may get its terminal colours and SCSS
// from a second, dark pass.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "accel/palette/material/context.h"

namespace accel::material::script {

// Parses the `material-colors` options, points the six palette outputs at
// colors.json, palette.json, app-palette.json, terminal.json,
// theme-meta.json and material_colors.scss in `stage`, renders `templates`
// (none when empty) and runs the generation. With `force_dark` and a mode
// other than dark, a dark pass then rewrites terminal.json and
// material_colors.scss only. 2 for options that do not parse, 1 when the
// image could not be prepared, else the generation's status.
int generate_to_stage(std::span<const std::string> options, std::string_view stage, std::string_view templates,
                      bool force_dark, const Context& context);

}  // namespace accel::material::script
