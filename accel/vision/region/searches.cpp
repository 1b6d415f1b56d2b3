/*
 * Slides windows over a grey image and judges them by the variance of their pixels. Both searches
 * first turn the requested paddings into a free area, then build summed-area tables of the values
 * and their squares, so a window costs a few lookups whatever its size. window_search scans one
 * size and keeps both extremes; largest_region bisects over sizes. The scans count in 128 bits, so
 * huge strides and paddings add up without overflow.
 */
#include "accel/vision/region/searches.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "accel/vision/region/measures.h"

namespace accel::region::script {
namespace {

// Python's integers for the bounds and steps: 128 bits hold every value a
// 64-bit parameter can reach here.
using i128 = __int128;

constexpr i128 kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr i128 kMin64 = std::numeric_limits<std::int64_t>::min();

// C++ division truncates toward zero, so an inexact negative quotient steps down by one:
// floor_div(-1, 2) gives -1, not 0.
i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A double to an integer, saturated (NaN as 0).
i128 saturate(double v) {
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63 as a double, so what passes both tests fits the cast, which is
  // undefined out of range.
  if (v >= 9223372036854775807.0) return kMax64;
  if (v <= -9223372036854775808.0) return kMin64;
  return static_cast<std::int64_t>(v);
}

struct Tables {
  std::vector<double> sum, sq;
  i128 width;
  double window(const std::vector<double>& t, i128 x0, i128 y0, i128 x1, i128 y1) const {
    auto at = [&](i128 x, i128 y) { return t[static_cast<std::size_t>(y * width + x)]; };
    double s = at(x1, y1);
    if (x0 > 0) s -= at(x0 - 1, y1);
    if (y0 > 0) s -= at(x1, y0 - 1);
    // The block above and to the left went out with both strips, so it is added back once.
    if (x0 > 0 && y0 > 0) s += at(x0 - 1, y0 - 1);
    return s;
  }
  double variance(i128 x, i128 y, i128 w, i128 h) const {
    const double area = static_cast<double>(w * h);
    const double s = window(sum, x, y, x + w - 1, y + h - 1);
    const double s2 = window(sq, x, y, x + w - 1, y + h - 1);
    const double mean = s / area;
    return s2 / area - std::pow(mean, 2.0);
  }
};

struct Free {
  i128 hp, vp, aw, ah;
};

Free padding(const Mat& grey, const SearchParams& p) {
  const i128 W = grey.width, H = grey.height;
  i128 hp = p.hpad, vp = p.vpad;
  // One side that does not fit sends both through the clamp, which leaves a non-empty side at
  // least one free pixel: 1920 wide with 1000 asked gives 959 and a free width of 2.
  if (2 * hp >= W || 2 * vp >= H) {
    hp = std::max<i128>(0, std::min(floor_div(W - 1, 2), hp));
    vp = std::max<i128>(0, std::min(floor_div(H - 1, 2), vp));
  }
  return {hp, vp, W - 2 * hp, H - 2 * vp};
}

Tables tables(const Mat& grey) { return {integral(grey, false), integral(grey, true), grey.width}; }

Window result(i128 x, i128 y, i128 w, i128 h, double v) {
  return {static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), static_cast<std::int64_t>(w),
          static_cast<std::int64_t>(h), v};
}

}  // namespace

std::vector<double> integral(const Mat& grey, bool squared) {
  const std::uint64_t W = grey.width, H = grey.height;
  std::vector<double> t(W * H);
  for (std::uint64_t y = 0; y < H; ++y) {
    double row = 0;
    for (std::uint64_t x = 0; x < W; ++x) {
      const double v = grey.data[y * W + x];
      row += squared ? v * v : v;
      t[y * W + x] = row + (y ? t[(y - 1) * W + x] : 0.0);
    }
  }
  return t;
}

std::optional<Window> window_search(const Mat& grey, const SearchParams& p, std::string& output) {
  const Free f = padding(grey, p);
  if (f.aw <= 0 || f.ah <= 0) {
    traceback("ValueError", "Image too small for the specified padding.");
    return std::nullopt;
  }
  const i128 W = grey.width, H = grey.height;
  i128 w = p.width, h = p.height;
  if (w > f.aw) {
    if (p.verbose)
      output += fmt::format("Requested region_width {} too large; clamping to {}\n", p.width,
                            static_cast<std::int64_t>(f.aw));
    w = f.aw;
  }
  if (h > f.ah) {
    if (p.verbose)
      output += fmt::format("Requested region_height {} too large; clamping to {}\n", p.height,
                            static_cast<std::int64_t>(f.ah));
    h = f.ah;
  }
  const Tables t = tables(grey);
  const i128 stride = std::max<i128>(1, p.stride);
  std::optional<Window> least, most;
  // The bounds are inclusive and lie one past the last start clear of the padding: 1920 wide,
  // padding 50 and width 300 give 1571. Without padding that extra start leaves the image, hence
  // the two skips below.
  const i128 ymax = std::max(f.vp, H - f.vp - h + 1), xmax = std::max(f.hp, W - f.hp - w + 1);
  for (i128 y = f.vp; y <= ymax; y += stride) {
    if (y + h - 1 >= H) continue;
    for (i128 x = f.hp; x <= xmax; x += stride) {
      if (x + w - 1 >= W) continue;
      const double v = t.variance(x, y, w, h);
      // Strict comparisons keep the first of equal windows, topmost and then leftmost.
      if (!least || least->variance > v) least = result(x, y, w, h, v);
      if (!most || most->variance < v) most = result(x, y, w, h, v);
    }
  }
  return p.busiest ? most : least;
}

// A hit sends the bisection to larger sizes and a miss to smaller ones, which relies on a size
// without a calm window ruling out the larger ones.
std::optional<Window> largest_region(const Mat& grey, const SearchParams& p) {
  const Free f = padding(grey, p);
  if (f.aw <= 0 || f.ah <= 0) return std::nullopt;
  const i128 W = grey.width, H = grey.height;
  const double t = std::max(p.threshold, 0.0);
  const double r = p.aspect;
  // Bounds the side that is bisected, height from ratio 1 up and width below: a free area of 1820
  // x 980 at 1.78 gives min(1022, 980) = 980.
  const i128 m = r >= 1 ? std::min(saturate(static_cast<double>(f.aw) / r), f.ah)
                        : std::min(saturate(static_cast<double>(f.ah) * r), f.aw);
  i128 hi = std::max<i128>(1, m), lo = m >= 10 ? 10 : 1;
  const i128 stride = std::max<i128>(1, p.stride);
  const Tables tab = tables(grey);
  std::optional<Window> found;
  while (lo <= hi) {
    const i128 mid = floor_div(lo + hi, 2);
    i128 w, h;
    if (r >= 1) {
      h = mid;
      // Halves go to the even neighbour in the default rounding mode: at ratio 1.5, mid 3 gives 4
      // and mid 5 gives 8.
      w = saturate(std::nearbyint(static_cast<double>(mid) * r));
    } else {
      w = mid;
      h = r == 0 ? mid : saturate(std::nearbyint(static_cast<double>(mid) / r));
    }
    if (w <= 0 || h <= 0) break;
    if (h > f.ah || w > f.aw) {
      hi = mid - 1;
      continue;
    }
    bool hit = false;
    for (i128 y = f.vp; !hit && y <= H - f.vp - h; y += stride)
      for (i128 x = f.hp; x <= W - f.hp - w; x += stride) {
        const double v = tab.variance(x, y, w, h);
        if (v <= t) {
          found = result(x, y, w, h, v);
          hit = true;
          break;
        }
      }
    if (hit)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return found;
}

}  // namespace accel::region::script
