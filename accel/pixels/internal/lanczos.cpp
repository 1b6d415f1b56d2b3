// The three-lobe Lanczos resampling of cover art: per output sample the
// weights of the input samples within the support (widened by the scale
// when reducing), normalised, summed in single precision, one pass along
// each axis that changes (horizontal first).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "accel/pixels/image.h"

namespace accel::pixels {
namespace {

double sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

// The window is zero from a distance of 3 outwards, which bounds how many inputs one output sample
// needs.
double lanczos3(double x) { return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0; }

// The taps of output sample o are the entries from start[o] up to, but not including, start[o +
// 1]; index and weight run in parallel.
struct Taps {
  std::vector<std::uint32_t> index;  // input samples, edges repeated
  std::vector<float> weight;
  std::vector<std::size_t> start;  // per output sample, into index/weight
};

// Samples sit at pixel centres, hence the halves. Reducing 4 to 2 gives scale 2 and support 6;
// output 0 has its centre at 1, scans inputs -5 to 7 and keeps -5 to 6, with those below 0 read as
// input 0. Needs a non-zero input length, since the clamp uses in - 1.
Taps taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(1.0, scale);
  const double support = 3 * filter_scale;
  Taps t;
  for (std::uint32_t o = 0; o < out; ++o) {
    t.start.push_back(t.index.size());
    const double centre = (o + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    double sum = 0;
    const std::size_t first = t.weight.size();
    for (std::int64_t x = lo; x <= hi; ++x) {
      const double w = lanczos3((x + 0.5 - centre) / filter_scale);
      if (w == 0) continue;
      t.index.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(x, 0, in - 1)));
      t.weight.push_back(static_cast<float>(w));
      sum += w;
    }
    // Dividing by the sum makes the weights add up to about 1, so a flat area keeps its
    // brightness.
    for (std::size_t i = first; i < t.weight.size(); ++i)
      t.weight[i] = static_cast<float>(sum != 0 ? t.weight[i] / sum : 0);
  }
  // The extra end entry lets the last sample find its range like the others.
  t.start.push_back(t.index.size());
  return t;
}

// The negative lobes can push a sum below 0 or above 255 near sharp edges, so it is clamped before
// the narrowing cast.
std::uint8_t round8(float v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); }

Image horizontal(const Image& in, std::uint32_t width) {
  const Taps t = taps(in.width, width);
  const std::size_t ch = in.channels;
  Image out{std::vector<std::uint8_t>(std::size_t{width} * in.height * ch), width, in.height, in.channels};
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = &in.data[std::size_t{y} * in.width * ch];
    std::uint8_t* dst = &out.data[std::size_t{y} * width * ch];
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < ch; ++c) {
        float acc = 0;
        for (std::size_t i = t.start[x]; i < t.start[x + 1]; ++i) acc += t.weight[i] * row[t.index[i] * ch + c];
        dst[x * ch + c] = round8(acc);
      }
  }
  return out;
}

// Adds up whole rows instead of walking down columns, so memory is read in order. The accumulator
// must be cleared for each output row.
Image vertical(const Image& in, std::uint32_t height) {
  const Taps t = taps(in.height, height);
  const std::size_t line = std::size_t{in.width} * in.channels;
  Image out{std::vector<std::uint8_t>(line * height), in.width, height, in.channels};
  std::vector<float> acc(line);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t i = t.start[y]; i < t.start[y + 1]; ++i) {
      const std::uint8_t* row = &in.data[std::size_t{t.index[i]} * line];
      for (std::size_t s = 0; s < line; ++s) acc[s] += t.weight[i] * row[s];
    }
    std::uint8_t* dst = &out.data[std::size_t{y} * line];
    for (std::size_t s = 0; s < line; ++s) dst[s] = round8(acc[s]);
  }
  return out;
}

}  // namespace

// A target side of 0 becomes 1. An empty image returns unchanged, before any weights are computed.
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (image.width == 0 || image.height == 0) return image;
  if (width == image.width && height == image.height) return image;
  Image wide = width == image.width ? image : horizontal(image, width);
  return height == image.height ? wide : vertical(wide, height);
}

}  // namespace accel::pixels
