// Dark-mode terminal readability: the background is pinned into a narrow
// dark band, the three greys are solved against it by perceptual (APCA)
// lightness contrast, and the accents share one chroma under a tone
// ceiling below the foreground, each finally made WCAG-readable.
#pragma once

#include <array>
#include <cstdint>

#include "accel/palette/material/dict.h"

namespace accel::material::script {

// APCA-W3 0.0.98G lightness contrast of text on background, positive for
// either polarity (light text on dark gives a positive value too).
double apca_lc(std::uint32_t text, std::uint32_t background);

// The Lc targets of term15, term7 and term8 for a --term_fg_boost.
std::array<double, 3> dark_terminal_targets(double term_fg_boost);

// Rewrites term0, term15, term7, term8 and the accents term1-6 and
// term9-14 present in `term` in place; adds no other key. True when a
// colour it needed was not a colour text (the ValueError traceback is
// already printed): the caller ends the run with status 1.
bool solve_dark_terminal_reading(Dict& term, double term_fg_boost);

}  // namespace accel::material::script
