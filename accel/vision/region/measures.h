// What the widgets learn of a region of the screen image: its brightness,
// its dominant colour by OpenCV's k-means, and the per-cell luma grid of
// the whole screen, in the arithmetic of the shell's NumPy and OpenCV.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/vision/region/mat.h"
#include "accel/vision/region/screen.h"

namespace accel::region::script {

// A rectangle of the screen image, not necessarily inside it.
struct Region {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// Columns x0 .. x1 - 1 of rows y0 .. y1 - 1; empty when x1 <= x0 or y1 <= y0.
struct Span {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};
Span clamp_region(std::uint64_t width, std::uint64_t height, const Region& r);

// Mean and population standard deviation of the grey values; 128.0 and
// 0.0 without an image or pixels.
std::pair<double, double> brightness(const Loader& loader, const Region& r);

// "#rrggbb" of the largest of three clusters; none when the image cannot
// be read (the traceback is then written).
std::optional<std::string> dominant_colour(const Loader& loader, const Region& r);

// The colour of BGR float samples as dominant_colour computes it.
std::string colour_of_samples(std::span<const float> bgr);

// OpenCV's RNG as cv2.setRNGSeed(0) leaves it.
class Rng {
 public:
  std::uint32_t next() {
    state_ = (state_ & 0xFFFFFFFFu) * 4164903690u + (state_ >> 32);
    return static_cast<std::uint32_t>(state_);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  double uniform() {
    const std::uint64_t u = next();
    const std::uint64_t v = next();
    return static_cast<double>((u << 32) | v) * 5.421010862427522e-20;
  }

 private:
  std::uint64_t state_ = 0xFFFFFFFFu;
};

struct KMeans {
  std::vector<int> labels;
  std::vector<float> centres;  // K x 3
  double compactness = 0;
};
// cv2.kmeans of N samples of 3 floats: K = 3, 10 attempts, 10 iterations
// or a shift of 1.0, k-means++ centres.
KMeans kmeans(std::span<const float> samples, Rng& rng);

struct LumaGrid {
  std::vector<std::int64_t> luma, luma_sq, red, green, blue;
  std::uint64_t columns = 0, rows = 0, cell = 0, width = 0, height = 0;
};
// A colour image and a cell size of at least 1.
LumaGrid luma_grid(const Mat& bgr, std::uint64_t cell);

// NumPy's pairwise summation of float32.
float pairwise_f32(std::span<const float> values);

// The ported script's fatal error on standard error, in one write.
void traceback(std::string_view exception, std::string_view text);

}  // namespace accel::region::script
