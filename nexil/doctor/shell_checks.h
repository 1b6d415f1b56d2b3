// The password-prompt, shell-loading and theme-colour checks, and the
// paths they share with the session checks.
#pragma once

#include <string>
#include <vector>

#include "nexil/doctor/checker.h"

namespace nexil::doctor {

// NEXIL_ACCEL, else the installed accelerator.
std::string accelBin(const checker& c);
// The first image of size above zero among the payload's wallpapers (the
// installed payload's, then the checkout's); empty when there is none.
std::string fallbackWallpaper(const checker& c);
// Whether the palette set in `generated` stands published: colors.json or
// material_colors.scss there, and no publication stopped between its
// renames (until one finishes it, the set in place is a mix).
bool themeColorsPublished(const std::string& generated);
// The regular files of `dir` (links left out) with a picture's extension
// in any case, in name order, as full paths; empty when it cannot be read.
std::vector<std::string> images(const std::string& dir);

}  // namespace nexil::doctor
