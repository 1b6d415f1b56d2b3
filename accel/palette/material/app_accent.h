// An accent of the application palette: a hue pulled a quarter of the way
// towards a reference hue (at most 15 degrees), made readable on the
// background.
#pragma once

#include <cstdint>
#include <string>

namespace accel::material::script {

// "#RRGGBB" of the colour with the shifted hue, the chroma and tone 80
// (dark) or 40 (light), repaired to a contrast of 4.5 on `background`.
std::string app_accent_hex(double reference_hue, bool dark, std::uint32_t background, double hue, double chroma);

}  // namespace accel::material::script
