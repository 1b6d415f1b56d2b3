/*
 * Works out, for one axis, which input samples make up each output sample and with what
 * fixed-point weight. coeffs places a window around the sample's centre, weighs it with `filter`,
 * divides by the total and rounds through `truncate`. The order of the floating-point operations
 * is part of the result, since the weights must match another implementation bit for bit.
 */
#include "accel/theming/sddm/pillow_bicubic.h"

#include <cmath>
#include <limits>

namespace accel::sddm::pillow_bicubic {

namespace {

// The Keys kernel with a = -0.5, evaluated in the package's own order.
double filter(double x) {
  x = std::fabs(x);
  if (x < 1.0) return ((1.5 * x - 2.5) * x) * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * (-0.5);
  return 0.0;
}

// Toward zero, saturating at the limits, NaN as 0.
std::int64_t truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::vector<Entry> coeffs(std::size_t in_size, std::size_t out_size) {
  const double scale = static_cast<double>(in_size) / static_cast<double>(out_size);
  // Shrinking stretches the kernel, enlarging does not. For 1920 to 48 the scale is 40 and the
  // support 80; sample 0 has its centre at 20, so its window, clipped to the input, is 0 to 100.
  const double filterscale = std::max(scale, 1.0);
  const double support = 2.0 * filterscale;
  const double inverse = 1.0 / filterscale;
  const auto in = static_cast<std::int64_t>(in_size);

  std::vector<Entry> out(out_size);
  std::vector<double> w;
  for (std::size_t i = 0; i < out_size; ++i) {
    const double center = (static_cast<double>(i) + 0.5) * scale;
    std::int64_t xmin = truncate((center - support) + 0.5);
    if (xmin < 0) xmin = 0;
    std::int64_t xmax = truncate((center + support) + 0.5);
    if (xmax > in) xmax = in;
    const std::int64_t count = std::max<std::int64_t>(xmax - xmin, 0);
    w.assign(static_cast<std::size_t>(count), 0.0);
    for (std::int64_t k = 0; k < count; ++k)
      w[static_cast<std::size_t>(k)] =
          filter((((static_cast<double>(k) + static_cast<double>(xmin)) - center) + 0.5) * inverse);
    double total = -0.0;
    for (double v : w) total += v;
    if (total != 0.0 || std::isnan(total))
      for (double& v : w) v /= total;
    Entry& e = out[i];
    e.start = static_cast<std::size_t>(xmin);
    e.weights.resize(w.size());
    // Adding half with the weight's own sign before cutting toward zero rounds halves away from
    // zero.
    for (std::size_t k = 0; k < w.size(); ++k) e.weights[k] = truncate(w[k] * 4194304.0 + (w[k] < 0 ? -0.5 : 0.5));
  }
  return out;
}

}  // namespace accel::sddm::pillow_bicubic
