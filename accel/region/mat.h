// The 8-bit image every part of the wallpaper vision passes around.
#pragma once

#include <cstdint>
#include <vector>

namespace accel::region {

// Pixel bytes row by row without gaps, the samples of a pixel interleaved;
// three channels are blue, green, red.
struct Mat {
  std::vector<std::uint8_t> data;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t channels = 0;

  std::uint64_t row_bytes() const { return width * channels; }
};

// OpenCV's bounds on a decoded image: 1 to 2^20 a side, at most 2^30 pixels.
inline bool within_size_limits(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= (1u << 20) && height <= (1u << 20) &&
         width * height <= (1ull << 30);
}

}  // namespace accel::region
