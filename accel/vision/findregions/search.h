// Selective search in OpenCV's fast mode: HSV and Lab, three segmentation
// thresholds, two similarity strategies, hierarchical grouping and a
// randomised rank. The same image and parameters give the same rectangles
// in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "accel/vision/region/mat.h"

namespace accel::findregions {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool empty() const { return width < 1 || height < 1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle holding both; an empty side gives the other.
Rect operator|(const Rect& a, const Rect& b);

struct Region {
  Rect rect;
  std::int64_t id = 0;  // the segment carrying its features
  std::int32_t level = 1;
};

struct Neighbour {
  std::int64_t from = 0;  // region indices
  std::int64_t to = 0;
  float similarity = 0;
};

enum class Kind { colour = 0, fill = 1, texture = 2, size = 3 };

// The similarity measure of one grouping run and the per-segment data it
// keeps up to date as regions merge.
class Strategy {
 public:
  Strategy(std::vector<std::pair<Kind, float>> kinds, std::int32_t image_size);

  bool uses(Kind k) const;
  float get(std::int64_t a, std::int64_t b) const;
  // Merges the data of the regions' segments `f` and `t` (sizes excluded).
  void merge(std::int64_t f, std::int64_t t);

  std::vector<std::vector<float>> colour;   // 75 bins a segment
  std::vector<std::vector<float>> texture;  // 240 bins a segment
  std::vector<Rect> rects;
  std::vector<std::int32_t> sizes;

 private:
  std::vector<std::pair<Kind, float>> kinds_;
  std::int32_t image_size_;
};

// Rectangles in rank order, each once; none when the texture planes of the
// image cannot be built.
std::optional<std::vector<Rect>> selective_search(const region::Mat& image, std::int32_t k, std::int32_t step,
                                                  float sigma);

}  // namespace accel::findregions
