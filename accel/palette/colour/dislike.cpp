/*
 * Tests rounded coordinates against the disliked range but re-solves with the unrounded hue and
 * chroma; other colours return unchanged, argb included.
 */
#include "accel/palette/colour/dislike.h"

#include "accel/palette/colour/solve.h"

namespace accel::colour {

Hct fix_if_disliked(const Hct& c) {
  double hue = round_half_even(c.hue);
  double chroma = round_half_even(c.chroma);
  double tone = round_half_even(c.tone);
  if (hue >= 90 && hue <= 111 && chroma > 16 && tone < 65) return solve(c.hue, c.chroma, 70.0);
  return c;
}

}  // namespace accel::colour
