// NumPy's float64 summation and standard deviation, bit for bit, and the
// colour statistics the automatic scheme is chosen from.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "accel/palette/pixels/pixels.h"

namespace accel::pixels {
namespace {

// Below 8 values this is a plain loop, up to 128 it keeps eight running sums, and above that it
// splits and recurses. Floating-point addition rounds at each step, so the grouping decides the
// last bits: reordering or merging these additions changes the result.
double pairwise(const double* a, std::size_t n) {
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::size_t i = 8;
    // Whole groups of eight only: with n = 20 this stops at 16, and the last four values are added
    // one by one to the combined sum.
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + static_cast<std::size_t>(j)];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::size_t n2 = n / 2;
  // The left part is cut down to a multiple of 8: n = 200 gives 96 and 104. As n is above 128
  // here, neither part is empty and the recursion ends.
  n2 -= n2 % 8;
  return pairwise(a, n2) + pairwise(a + n2, n - n2);
}

// An empty span gives 0/0, which is NaN.
double mean(std::span<const double> v) { return (np_sum(v) + 0.0) / static_cast<double>(v.size()); }

}  // namespace

// One recursion over the whole span, without np_sum's blocks, so past 8192 values the two may
// differ in the last bits.
double pairwise_sum(std::span<const double> values) { return pairwise(values.data(), values.size()); }

double np_sum(std::span<const double> values) {
  // NumPy's reduction hands its inner loop one buffer of 8192 values at a
  // time and adds the pairwise sums of the blocks in order.
  constexpr std::size_t kBlock = 8192;
  double acc = 0.0;
  for (std::size_t i = 0; i < values.size(); i += kBlock)
    acc += pairwise(values.data() + i, std::min(kBlock, values.size() - i));
  return acc;
}

// The population form, dividing by n and not n - 1: for 1 and 3 the mean is 2, both squares are 1
// and the result is 1.
double np_std(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  double m = mean(values);
  std::vector<double> d(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    double x = values[i] - m;
    d[i] = x * x;
  }
  return std::sqrt(mean(d));
}

SchemeStats scheme_stats(const Load& load) {
  if (load.channels < 3) throw std::invalid_argument("scheme_stats: needs at least 3 channels");
  std::size_t n = std::size_t{load.width} * load.height;
  if (load.data.size() < n * load.channels) throw std::length_error("scheme_stats: short pixel data");
  std::vector<double> rg(n), yb(n), sat(n), hue(n);
  const std::uint8_t* p = load.data.data();
  for (std::size_t i = 0; i < n; ++i, p += load.channels) {
    double R = p[0], G = p[1], B = p[2];
    rg[i] = std::fabs(R - G);
    yb[i] = std::fabs((R + G) * 0.5 - B);
    double r = R / 255, g = G / 255, b = B / 255;
    double mx = std::fmax(r, std::fmax(g, b));
    double mn = std::fmin(r, std::fmin(g, b));
    double delta = mx - mn;
    sat[i] = mx > 0 ? delta / mx * 255 : 0.0;
    // Hue in half degrees, from 0 up to 180; a grey pixel keeps 0. The tests below are not
    // exclusive, so on a tie the later channel's formula wins.
    double h = 0.0;
    if (delta > 0) {
      if (mx == r) {
        double q = std::fmod((g - b) / delta, 6.0);
        // fmod keeps the sign of its first argument: magenta (255, 0, 255) gives -1, moved here to
        // 5, the same sector the blue formula finds.
        if (q < 0) q += 6.0;
        else if (q == 0) q = 0.0;  // +0, as Python's % gives
        h = 30 * q;
      }
      if (mx == g) h = 30 * ((b - r) / delta + 2);
      if (mx == b) h = 30 * ((r - g) / delta + 4);
    }
    hue[i] = h;
  }
  double std_rg = np_std(rg), std_yb = np_std(yb);
  double mean_rg = mean(rg), mean_yb = mean(yb);
  SchemeStats s;
  s.colourfulness = std::sqrt(std_rg * std_rg + std_yb * std_yb) + 0.3 * std::sqrt(mean_rg * mean_rg + mean_yb * mean_yb);
  s.saturation = mean(sat);
  s.hue_spread = np_std(hue);
  return s;
}

// The order matters, since each test relies on the earlier ones having failed. With c = 40, h = 10
// and s = 120 the saturation limit rules out content, so the next line answers tonal spot. NaN
// statistics, as from an image without pixels, fail every comparison and reach the last return.
std::string_view auto_scheme(const SchemeStats& st) {
  double c = st.colourfulness, s = st.saturation, h = st.hue_spread;
  if (s < 20) return "scheme-monochrome";
  if (c < 30 && s < 55) return "scheme-neutral";
  if (c < 30 && h < 22) return "scheme-content";
  if (c < 30) return "scheme-tonal-spot";
  if (c < 55 && h < 22 && s < 100) return "scheme-content";
  if (c < 55) return "scheme-tonal-spot";
  if (c < 90 && s > 140 && h < 35) return "scheme-fidelity";
  if (c < 90 && h < 30) return "scheme-content";
  if (c < 90) return "scheme-tonal-spot";
  if (s > 150 && h > 55) return "scheme-rainbow";
  if (s > 160) return "scheme-fidelity";
  if (h > 45) return "scheme-expressive";
  return "scheme-tonal-spot";
}

std::string_view auto_scheme(const Load& load) { return auto_scheme(scheme_stats(load)); }

}  // namespace accel::pixels
