/*
 * Shifts the hue towards the reference first and repairs the tone for contrast afterwards, so the
 * readability check runs on the colour that is really returned.
 */
#include "accel/palette/material/app_accent.h"

#include <algorithm>
#include <cmath>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/routines.h"

namespace accel::material::script {

using colour::Hct;

namespace {

// Python's x % 360.0: the remainder takes the divisor's sign, and a zero
// remainder is +0.
double mod360(double x) {
  double r = std::fmod(x, 360.0);
  if (r < 0) r += 360.0;
  if (r == 0) r = 0.0;
  return r;
}

}  // namespace

std::string app_accent_hex(double reference_hue, bool dark, std::uint32_t background, double hue, double chroma) {
  // Adding 180 before the wrap makes d - 180 the signed shorter way round the circle: reference 10
  // and hue 350 give d = 200, a shift of 5 and the hue 355.
  double d = mod360(reference_hue - hue + 180);
  double shift = std::max(std::min((d - 180) * 0.25, 15.0), -15.0);
  double new_hue = mod360(hue + shift);
  std::uint32_t colour = Hct::from_hct(new_hue, chroma, dark ? 80.0 : 40.0).argb;
  colour = ensure_contrast(colour, background, dark, std::nullopt, 4.5);
  return rgb_hex(colour);
}

}  // namespace accel::material::script
