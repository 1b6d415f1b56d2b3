// `__material-probe pixels FILE SIZE`: what the generation sees of an image
// (dimensions, channels, a hash of the scaled pixels, the statistics and
// the automatic scheme), for checking against the former script.
#pragma once

#include <span>
#include <string>

namespace accel::material {

// 2 for fewer than two arguments or a size that is not a signed 64-bit
// decimal, 3 when the file cannot be read, 4 when it cannot be decoded.
int probe_pixels(std::span<const std::string> args);

}  // namespace accel::material
