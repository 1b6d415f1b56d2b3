// The sixteen terminal colours of a generation (terminal.json, the
// terminal part of colors.json and the $term variables of the SCSS file):
// a base terminal scheme pulled towards the wallpaper's primary colour and
// fitted to the options, else Material roles with fixed fallbacks.
#pragma once

#include <optional>

#include "accel/palette/material/args.h"
#include "accel/palette/material/dict.h"

namespace accel::material::script {

// The terminal dictionary built from the role dictionary (camel-case
// roles, after the kozra hand-off). `soften` is the run's soften rule.
// None after a printed traceback: the caller ends the run with status 1.
std::optional<Dict> terminal_colors(const Args& args, const Dict& roles, bool dark, bool soften);

}  // namespace accel::material::script
