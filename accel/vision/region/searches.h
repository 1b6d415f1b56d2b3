// The window searches of the least-busy-region command: the calmest (or
// busiest) window of a size inside the paddings, and the largest window of
// an aspect ratio whose grey variance stays under a threshold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accel/vision/region/mat.h"

namespace accel::region::script {

// Sums (or sums of squares) of the grey values over columns <= x and rows
// <= y, W x H doubles row by row.
std::vector<double> integral(const Mat& grey, bool squared);

struct SearchParams {
  std::int64_t width = 300, height = 200;
  std::int64_t stride = 10;
  std::int64_t hpad = 50, vpad = 50;
  bool busiest = false;
  double threshold = 1000.0;
  double aspect = 1.78;
  bool verbose = false;
};

struct Window {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  double variance = 0;
};

// None when the paddings leave no room: the "too small" traceback is then
// written and the command ends with 1. With `verbose` the clamp lines go
// to `output`.
std::optional<Window> window_search(const Mat& grey, const SearchParams& p, std::string& output);

// None when no window qualifies.
std::optional<Window> largest_region(const Mat& grey, const SearchParams& p);

}  // namespace accel::region::script
