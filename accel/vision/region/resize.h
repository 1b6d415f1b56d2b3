// cv2.resize of an 8-bit image with INTER_AREA or INTER_LANCZOS4, to the
// byte: OpenCV's choice of path, its tables, its float and fixed-point
// arithmetic in its order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "accel/vision/region/mat.h"

namespace accel::region::resize {

// One entry of an area table (indices already times the channel count in
// the horizontal table; row numbers in the vertical one).
struct Tab {
  std::int64_t si = 0;
  std::int64_t di = 0;
  float alpha = 0;
};

std::vector<Tab> area_tab(std::int64_t ssize, std::int64_t dsize, std::int64_t cn, double scale);

// The eight Lanczos-4 weights of a fraction.
std::array<float, 8> interpolate_lanczos4(float x);

// Mode 0 is area, any other Lanczos-4. The source holds at least one
// pixel, the target is at least 1 x 1.
Mat resize(const Mat& src, std::uint64_t width, std::uint64_t height, int mode);

// The window (x0, y0, w, h) of resize(src, width, height, mode), computed
// without the rest of the scaled image where the path allows: each output
// pixel of the separable path depends only on its own position.
Mat resize_window(const Mat& src, std::uint64_t width, std::uint64_t height, int mode, std::uint64_t x0,
                  std::uint64_t y0, std::uint64_t w, std::uint64_t h);

}  // namespace accel::region::resize
