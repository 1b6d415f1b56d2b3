// The scheme code asks the HCT solver for the same hue, chroma and tone
// again and again: palettes of one hue share their key-colour search, the
// tone searches retry the tones that the role colours then solve, and the
// light and dark schemes of one source repeat nearly all of it. The solver
// is a pure function, so a per-thread table of recent answers changes no
// result and spares most of the work.
#pragma once

#include "accel/palette/colour/hct.h"

namespace accel::colour {

// Hct::from_hct, remembered per thread.
Hct solve(double hue, double chroma, double tone);

}  // namespace accel::colour
