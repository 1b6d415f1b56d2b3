// Colours that people commonly dislike, and the nearest liked ones.
#pragma once

#include "accel/palette/colour/hct.h"

namespace accel::colour {

// Dark yellow-greens read as bile: re-solves them at tone 70.
Hct fix_if_disliked(const Hct& colour);

}  // namespace accel::colour
