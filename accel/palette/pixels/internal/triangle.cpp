// The triangle filter's resampling: per output sample the weights of the
// input samples within the (widened) support, normalised, in 22-bit fixed
// point with rounding, one pass along each axis that changes (horizontal
// first), every pass clipped to 8 bits.
#include <algorithm>
#include <cmath>
#include <vector>

#include "accel/palette/pixels/image.h"

namespace accel::pixels {
namespace {

// A weight of 1.0 is stored as 1 << 22, or 4194304. The weights, the rounding half and the shift
// in clip() must all use this same precision.
constexpr int kPrecision = 22;

// The weights of output sample o start at k[o * stride]; only the first count[o] of them are read,
// and the rest of the slot stays 0.
struct Weights {
  std::vector<int> first;   // first input sample of each output sample
  std::vector<int> count;   // how many input samples it reads
  std::vector<int> k;       // `stride` fixed-point weights per output sample
  int stride = 0;
};

double triangle(double x) {
  if (x < 0) x = -x;
  return x < 1 ? 1 - x : 0;
}

// Shrinking widens the triangle by the scale, while enlarging keeps a radius of one input sample.
// From 4 samples to 2, the first output has its centre at 1 and reads samples 0 to 2 with raw
// weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
Weights weights(std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = scale < 1 ? 1 : scale;
  const double support = filter_scale;
  Weights w;
  // Room for the widest window, the support on both sides plus one; n is clamped to it below, so
  // neither `pre` nor a slot of `k` is overrun.
  w.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  w.first.resize(out_size);
  w.count.resize(out_size);
  w.k.assign(std::size_t{out_size} * static_cast<std::size_t>(w.stride), 0);
  std::vector<double> pre(static_cast<std::size_t>(w.stride));
  const double ss = 1.0 / filter_scale;
  for (std::uint32_t o = 0; o < out_size; ++o) {
    const double centre = (o + 0.5) * scale;
    int lo = static_cast<int>(centre - support + 0.5);
    if (lo < 0) lo = 0;
    int hi = static_cast<int>(centre + support + 0.5);
    if (hi > static_cast<int>(in_size)) hi = static_cast<int>(in_size);
    int n = std::clamp(hi - lo, 0, w.stride);
    double sum = 0;
    for (int x = 0; x < n; ++x) {
      pre[static_cast<std::size_t>(x)] = triangle((x + lo - centre + 0.5) * ss);
      sum += pre[static_cast<std::size_t>(x)];
    }
    int* k = &w.k[std::size_t{o} * static_cast<std::size_t>(w.stride)];
    for (int x = 0; x < n; ++x) {
      // Dividing by the sum makes up for the part of a window cut off at the image's edge, so a
      // flat area keeps its value there.
      double v = sum != 0 ? pre[static_cast<std::size_t>(x)] / sum : 0;
      // The cast truncates towards zero, so the half is added away from zero to round to nearest.
      k[x] = static_cast<int>(v < 0 ? -0.5 + v * (1 << kPrecision) : 0.5 + v * (1 << kPrecision));
    }
    w.first[o] = lo;
    w.count[o] = n;
  }
  return w;
}

// Expects a sum that already includes the rounding half, as the shift alone rounds down.
std::uint8_t clip(long long v) {
  v >>= kPrecision;
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

Image horizontal(const Image& in, std::uint32_t width) {
  Weights w = weights(in.width, width);
  Image out{{}, width, in.height, in.channels};
  const std::size_t ch = in.channels;
  out.data.resize(std::size_t{width} * in.height * ch);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = &in.data[std::size_t{y} * in.width * ch];
    std::uint8_t* dst = &out.data[std::size_t{y} * width * ch];
    for (std::uint32_t x = 0; x < width; ++x) {
      const int* k = &w.k[std::size_t{x} * static_cast<std::size_t>(w.stride)];
      for (std::size_t c = 0; c < ch; ++c) {
        // Half of one output step: a weighted value of 100.5 becomes 101 once shifted.
        long long sum = 1LL << (kPrecision - 1);
        for (int i = 0; i < w.count[x]; ++i) sum += static_cast<long long>(row[(w.first[x] + i) * ch + c]) * k[i];
        dst[x * ch + c] = clip(sum);
      }
    }
  }
  return out;
}

// Adds whole input rows into one line of sums, so memory is read in row order and not down each
// column. The sums start again from the rounding half for each output row.
Image vertical(const Image& in, std::uint32_t height) {
  Weights w = weights(in.height, height);
  Image out{{}, in.width, height, in.channels};
  const std::size_t line = std::size_t{in.width} * in.channels;
  out.data.resize(line * height);
  std::vector<long long> acc(line);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 1LL << (kPrecision - 1));
    const int* k = &w.k[std::size_t{y} * static_cast<std::size_t>(w.stride)];
    for (int i = 0; i < w.count[y]; ++i) {
      const std::uint8_t* row = &in.data[static_cast<std::size_t>(w.first[y] + i) * line];
      for (std::size_t s = 0; s < line; ++s) acc[s] += static_cast<long long>(row[s]) * k[i];
    }
    std::uint8_t* dst = &out.data[std::size_t{y} * line];
    for (std::size_t s = 0; s < line; ++s) dst[s] = clip(acc[s]);
  }
  return out;
}

}  // namespace

Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // An image without pixels comes back unchanged, whatever size was asked for; the passes below
  // take the address of rows it does not have.
  if (image.width == 0 || image.height == 0) return image;
  if (width == image.width && height == image.height) return image;
  if (width == image.width) return vertical(image, height);
  // Width goes first, and its result is already rounded to 8 bits when the vertical pass reads it,
  // so swapping the passes could change pixels.
  Image wide = horizontal(image, width);
  if (height == image.height) return wide;
  return vertical(wide, height);
}

}  // namespace accel::pixels
