// Felzenszwalb and Huttenlocher's graph segmentation as OpenCV's
// contributed module computes it: blurred colours, four edges a pixel,
// merges under the float thresholds k / size + weight, then components
// under 100 pixels joined to a neighbour.
#pragma once

#include <cstdint>
#include <vector>

#include "accel/vision/region/mat.h"

namespace accel::findregions {

struct Edge {
  std::int32_t from = 0;
  std::int32_t to = 0;
  float weight = 0;
};

// Union-find whose find redirects only the element it started from, and
// whose join hangs the smaller tree under the larger (the second under the
// first on equal sizes).
class PointSet {
 public:
  explicit PointSet(std::int32_t n);
  std::int32_t find(std::int32_t p);
  void join(std::int32_t a, std::int32_t b);
  std::int32_t size(std::int32_t root) const { return size_[static_cast<std::size_t>(root)]; }

 private:
  std::vector<std::int32_t> parent_;
  std::vector<std::int32_t> size_;
};

struct Segmentation {
  std::vector<std::int32_t> labels;  // one a pixel, 0, 1, … in order of first appearance
  std::int32_t count = 0;
};

// A 3-channel 8-bit image, the threshold k and the blur sigma.
Segmentation segment(const region::Mat& image, std::int32_t k, float sigma);

}  // namespace accel::findregions
