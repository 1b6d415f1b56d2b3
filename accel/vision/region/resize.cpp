/*
 * Resizes 8-bit images, by pixel area in mode 0 and with an eight-tap Lanczos kernel in every
 * other mode. resize asks resize_window for the whole output, and resize_window picks the path: a
 * plain copy when the size is unchanged, block or fractional averaging when area mode enlarges
 * neither axis, and the separable filter otherwise. The averaging paths compute the full output
 * and then crop it, whereas the separable one computes only the window. That filter uses integer
 * weights in both passes, so its final shifts are tied to kCoefScale.
 */
#include "accel/vision/region/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace accel::region::resize {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
// Weights are integers in units of 1/2048, or 2^-11. The horizontal and vertical passes each
// multiply by this scale, so a finished sum carries 2^22, which the vertical pass shifts away.
constexpr int kCoefScale = 2048;

std::uint8_t sat8(double v) {
  // nearbyint in the default rounding mode sends halves to the even number, so 2.5 gives 2 and 3.5
  // gives 4.
  double r = std::nearbyint(v);
  if (r <= 0) return 0;
  if (r >= 255) return 255;
  return static_cast<std::uint8_t>(r);
}

std::uint8_t sat8i(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

std::int16_t sat16(float v) {
  float r = std::nearbyint(v);
  if (r <= -32768.0f) return -32768;
  if (r >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(r);
}

std::int64_t floor_i(double v) { return static_cast<std::int64_t>(std::floor(v)); }

Mat blank(std::uint64_t w, std::uint64_t h, std::uint32_t cn) {
  Mat m;
  m.width = w;
  m.height = h;
  m.channels = cn;
  m.data.assign(w * h * cn, 0);
  return m;
}

// Copies row by row without checking bounds: the window must lie inside m.
Mat crop_of(const Mat& m, std::uint64_t x0, std::uint64_t y0, std::uint64_t w, std::uint64_t h) {
  Mat out = blank(w, h, m.channels);
  const std::uint64_t cn = m.channels;
  if (w == 0) return out;
  for (std::uint64_t y = 0; y < h; ++y)
    std::memcpy(out.data.data() + y * w * cn, m.data.data() + ((y0 + y) * m.width + x0) * cn, w * cn);
  return out;
}

// The fractional area path.
Mat area_fractional(const Mat& src, std::uint64_t width, std::uint64_t height, double scale_x, double scale_y) {
  const std::int64_t cn = src.channels;
  Mat out = blank(width, height, src.channels);
  // The column table has its offsets multiplied by the channel count and so indexes samples, while
  // the row table is built with 1 and holds plain row numbers.
  auto xtab = area_tab(static_cast<std::int64_t>(src.width), static_cast<std::int64_t>(width), cn, scale_x);
  auto ytab = area_tab(static_cast<std::int64_t>(src.height), static_cast<std::int64_t>(height), 1, scale_y);
  const std::size_t row = width * cn;
  std::vector<float> buf(row), sum(row, 0.0f);
  std::int64_t prev_dy = ytab.empty() ? 0 : ytab[0].di;
  auto write = [&](std::int64_t dy) {
    std::uint8_t* d = out.data.data() + static_cast<std::uint64_t>(dy) * row;
    for (std::size_t i = 0; i < row; ++i) d[i] = sat8(sum[i]);
  };
  // The entries come in ascending output row, so one running sum is enough: it is written when di
  // changes, and once more after the loop for the last row. A source row shared by two output rows
  // has two entries and is resampled for each.
  for (const Tab& yt : ytab) {
    const float beta = yt.alpha;
    const std::uint8_t* s = src.data.data() + static_cast<std::uint64_t>(yt.si) * src.row_bytes();
    std::fill(buf.begin(), buf.end(), 0.0f);
    for (const Tab& xt : xtab)
      for (std::int64_t c = 0; c < cn; ++c) {
        float prod = static_cast<float>(s[xt.si + c]) * xt.alpha;
        buf[xt.di + c] = buf[xt.di + c] + prod;
      }
    if (yt.di != prev_dy) {
      write(prev_dy);
      // Assigns instead of adding, which both clears the finished row and starts the next one.
      for (std::size_t i = 0; i < row; ++i) sum[i] = beta * buf[i];
      prev_dy = yt.di;
    } else {
      for (std::size_t i = 0; i < row; ++i) {
        float prod = beta * buf[i];
        sum[i] = sum[i] + prod;
      }
    }
  }
  if (!ytab.empty()) write(prev_dy);
  return out;
}

// Integer factors: whole blocks averaged, the edge blocks by count.
Mat area_blocks(const Mat& src, std::uint64_t width, std::uint64_t height, std::int64_t ix, std::int64_t iy) {
  const std::int64_t cn = src.channels;
  const std::int64_t sw = static_cast<std::int64_t>(src.width), sh = static_cast<std::int64_t>(src.height);
  Mat out = blank(width, height, src.channels);
  const std::int64_t area = ix * iy;
  const float scale = 1.0f / static_cast<float>(area);
  const std::int64_t w1 = (sw / ix) * cn;
  const std::int64_t dwidth = static_cast<std::int64_t>(width) * cn;
  // This case rounds in integers with halves going up, unlike the float path. Four samples adding
  // up to 10 give (10 + 2) >> 2 = 3 here, where 2.5 through sat8 would give 2, so the two cannot
  // be merged.
  const bool two_by_two = ix == 2 && iy == 2 && (cn == 1 || cn == 3 || cn == 4);
  const std::uint64_t srow = src.row_bytes();
  auto p = [&](std::int64_t x, std::int64_t y) { return std::int64_t{src.data[y * srow + x]}; };
  for (std::int64_t dy = 0; dy < static_cast<std::int64_t>(height); ++dy) {
    std::uint8_t* d = out.data.data() + dy * dwidth;
    const std::int64_t sy0 = dy * iy;
    if (sy0 >= sh) continue;
    // When the block would run past the last source row, no sample takes the fast loop and the
    // whole output row is averaged by count below.
    const std::int64_t w = sy0 + iy <= sh ? w1 : 0;
    std::int64_t x = 0;
    for (; x < w; ++x) {
      const std::int64_t px = x / cn, c = x % cn;
      const std::int64_t sx = px * ix * cn + c;
      if (two_by_two) {
        d[x] = static_cast<std::uint8_t>((p(sx, sy0) + p(sx + cn, sy0) + p(sx, sy0 + 1) + p(sx + cn, sy0 + 1) + 2) >> 2);
        continue;
      }
      std::int64_t s = 0;
      for (std::int64_t by = 0; by < iy; ++by)
        for (std::int64_t bx = 0; bx < ix; ++bx) s += p(sx + bx * cn, sy0 + by);
      float prod = static_cast<float>(s) * scale;
      d[x] = sat8(prod);
    }
    // Blocks reaching past the right or bottom edge are divided by the number of pixels they
    // really contain, and a block with none gives 0.
    for (; x < dwidth; ++x) {
      const std::int64_t px = x / cn, c = x % cn;
      std::int64_t s = 0, count = 0;
      for (std::int64_t by = 0; by < iy && sy0 + by < sh; ++by)
        for (std::int64_t bx = 0; bx < ix && px * ix + bx < sw; ++bx) {
          s += p((px * ix + bx) * cn + c, sy0 + by);
          ++count;
        }
      d[x] = count == 0 ? 0 : sat8(static_cast<float>(s) / static_cast<float>(count));
    }
  }
  return out;
}

struct Axis {
  std::vector<std::int64_t> ofs;    // source pixel per output position
  std::vector<std::int16_t> alpha;  // K weights per output position
};

// sx and fx of one output position along an axis.
void position(bool area, std::int64_t d, double scale, double inv_scale, std::int64_t& s, float& f) {
  // Area enlargement mostly repeats pixels and blends only where an output pixel straddles two
  // source pixels. From 2 to 3 pixels the scale is 2/3 and its inverse 1.5: d = 0 gives s = 0, f =
  // 0; d = 1 gives s = 0, f = 0.5; d = 2 gives s = 1, f = 0.
  if (area) {
    s = floor_i(static_cast<double>(d) * scale);
    f = static_cast<float>(static_cast<double>(d + 1) - static_cast<double>(s + 1) * inv_scale);
    f = f <= 0 ? 0.0f : f - std::floor(f);
  } else {
    // Pixel centres are aligned, so s can fall outside the source. When doubling, d = 0 maps to
    // -0.25, which gives s = -1 and f = 0.75; the callers deal with such offsets.
    f = static_cast<float>((static_cast<double>(d) + 0.5) * scale - 0.5);
    s = floor_i(f);
    f = f - static_cast<float>(s);
  }
}

void weights(bool area, float f, std::int16_t* out) {
  if (area) {
    out[0] = sat16((1.0f - f) * static_cast<float>(kCoefScale));
    out[1] = sat16(f * static_cast<float>(kCoefScale));
    return;
  }
  auto w = interpolate_lanczos4(f);
  for (int k = 0; k < 8; ++k) out[k] = sat16(w[k] * static_cast<float>(kCoefScale));
}

// The separable path over the output window [x0, x0 + ww) x [y0, y0 + wh).
Mat separable(const Mat& src, std::uint64_t width, std::uint64_t height, bool area, double scale_x,
              double scale_y, double inv_x, double inv_y, std::uint64_t x0, std::uint64_t y0, std::uint64_t ww,
              std::uint64_t wh) {
  const int K = area ? 2 : 8, half = K / 2;
  const std::int64_t cn = src.channels;
  const std::int64_t sw = static_cast<std::int64_t>(src.width), sh = static_cast<std::int64_t>(src.height);
  // xmin and xmax over the whole output width: the fast taps run only
  // between them.
  std::int64_t xmin = 0, xmax = static_cast<std::int64_t>(width);
  for (std::int64_t dx = 0; dx < static_cast<std::int64_t>(width); ++dx) {
    std::int64_t sx;
    float fx;
    position(area, dx, scale_x, inv_x, sx, fx);
    if (sx < half - 1) xmin = dx + 1;
    if (sx + half >= sw) {
      xmax = std::min(xmax, dx);
      break;  // sx never decreases: xmax is the first such position
    }
  }
  // The break leaves xmin possibly short only where sx < half - 1 after
  // sx + half >= sw, which needs a source narrower than the kernel.
  if (sw < K) {
    xmin = 0;
    for (std::int64_t dx = 0; dx < static_cast<std::int64_t>(width); ++dx) {
      std::int64_t sx;
      float fx;
      position(area, dx, scale_x, inv_x, sx, fx);
      if (sx < half - 1) xmin = dx + 1;
    }
  }
  Axis hx;
  hx.ofs.resize(ww);
  hx.alpha.resize(ww * K);
  for (std::uint64_t i = 0; i < ww; ++i) {
    const std::int64_t dx = static_cast<std::int64_t>(x0 + i);
    std::int64_t sx;
    float fx;
    position(area, dx, scale_x, inv_x, sx, fx);
    if (area && sx < half - 1 && sx < 0) sx = 0, fx = 0;
    // On the last source pixel there is no right neighbour, so the weight goes entirely to the
    // pixel itself.
    if (area && sx + half >= sw && sx >= sw - 1) sx = sw - 1, fx = 0;
    hx.ofs[i] = sx;
    weights(area, fx, &hx.alpha[i * K]);
  }
  Axis vy;
  vy.ofs.resize(wh);
  vy.alpha.resize(wh * K);
  for (std::uint64_t i = 0; i < wh; ++i) {
    std::int64_t sy;
    float fy;
    position(area, static_cast<std::int64_t>(y0 + i), scale_y, inv_y, sy, fy);
    // Row offsets are stored unclamped. The clamp happens for each tap when the rows are fetched,
    // which repeats the first or last row beyond the edges.
    vy.ofs[i] = sy;
    weights(area, fy, &vy.alpha[i * K]);
  }

  const std::int64_t swidth = sw * cn;
  const std::uint64_t out_row = ww * cn;
  // The horizontal pass of one source row, into the window's samples.
  auto hresize = [&](const std::uint8_t* s, std::int32_t* d) {
    for (std::uint64_t i = 0; i < ww; ++i) {
      const std::int64_t dx = static_cast<std::int64_t>(x0 + i);
      const std::int16_t* a = &hx.alpha[i * K];
      for (std::int64_t c = 0; c < cn; ++c) {
        const std::int64_t o = hx.ofs[i] * cn + c;
        std::int32_t v;
        // From xmax on, the second tap would read past the row, so the pixel alone is multiplied
        // by 2048 to stay on the same scale as the blended samples.
        if (area) {
          if (dx < xmax)
            v = s[o] * a[0] + s[o + cn] * a[1];
          else
            v = s[o] * kCoefScale;
        } else if (dx >= xmin && dx < xmax) {
          v = 0;
          for (int j = 0; j < 8; ++j) v += s[o + (j - 3) * cn] * a[j];
        } else {
          v = 0;
          for (int j = 0; j < 8; ++j) {
            // Taps outside the row move back by whole pixels, which keeps them in their own
            // channel and ends on the edge pixel. With 3 channels, sample 1 has its first tap at 1
            // - 9 = -8, which becomes 1.
            std::int64_t t = o + (j - 3) * cn;
            while (t < 0) t += cn;
            while (t >= swidth) t -= cn;
            v += s[t] * a[j];
          }
        }
        d[i * cn + c] = v;
      }
    }
  };

  // A cache of K horizontally resampled rows, keyed by source row; rows
  // are asked for in non-decreasing order, so the slot of the lowest row
  // is the one to reuse.
  std::vector<std::int32_t> cache(static_cast<std::size_t>(K) * out_row);
  // Requested rows are clamped to 0 or more, so -1 matches none of them and, being the lowest key,
  // makes unused slots fill first.
  std::vector<std::int64_t> cached(K, -1);
  auto row = [&](std::int64_t sy) -> const std::int32_t* {
    for (int k = 0; k < K; ++k)
      if (cached[k] == sy) return &cache[k * out_row];
    int slot = 0;
    for (int k = 1; k < K; ++k)
      if (cached[k] < cached[slot]) slot = k;
    cached[slot] = sy;
    hresize(src.data.data() + static_cast<std::uint64_t>(sy) * src.row_bytes(), &cache[slot * out_row]);
    return &cache[slot * out_row];
  };

  Mat out = blank(ww, wh, src.channels);
  std::vector<const std::int32_t*> rows(K);
  for (std::uint64_t i = 0; i < wh; ++i) {
    // The rows of one output row ascend, and every row the earlier output
    // rows left in the cache lies below them, so no lookup here evicts a
    // row this output row already holds.
    for (int k = 0; k < K; ++k) rows[k] = row(std::clamp<std::int64_t>(vy.ofs[i] + k - half + 1, 0, sh - 1));
    const std::int16_t* b = &vy.alpha[i * K];
    std::uint8_t* d = out.data.data() + i * out_row;
    for (std::uint64_t x = 0; x < out_row; ++x) {
      if (area) {
        std::int32_t r0 = rows[0][x], r1 = rows[1][x];
        // The shifts by 4 and 16 leave two fraction bits, which the + 2 and >> 2 round away. A
        // flat 100 arrives as 204800, becomes 12800, then 400 after a weight of 2048, and ends as
        // 100 again.
        std::int32_t v = (((b[0] * (r0 >> 4)) >> 16) + ((b[1] * (r1 >> 4)) >> 16) + 2) >> 2;
        d[x] = static_cast<std::uint8_t>(v);
      } else {
        std::int64_t acc = 0;
        for (int k = 0; k < 8; ++k) acc += std::int64_t{b[k]} * rows[k][x];
        // 32-bit integers as the fixed-point cast computes them.
        std::int32_t v32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
        // Adds half of 2^22 so that the shift rounds to nearest. The addition is unsigned because
        // signed overflow would be undefined.
        std::int32_t sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(v32) + 0x200000u);
        // The Lanczos weights are partly negative, so the result can leave 0 to 255 near sharp
        // edges and has to be clamped.
        d[x] = sat8i(sum >> 22);
      }
    }
  }
  (void)height;
  return out;
}

}  // namespace

// Lists which source pixels each output pixel covers and with what share, in ascending output
// order, which area_fractional relies on. A partly covered pixel on the left, the whole ones and
// the remainder on the right are added in turn, and remainders up to 0.001 are dropped. From 3 to
// 2 pixels (scale 1.5), output 0 takes 2/3 of pixel 0 and 1/3 of pixel 1, and output 1 takes 1/3
// of pixel 1 and 2/3 of pixel 2.
std::vector<Tab> area_tab(std::int64_t ssize, std::int64_t dsize, std::int64_t cn, double scale) {
  std::vector<Tab> tab;
  for (std::int64_t dx = 0; dx < dsize; ++dx) {
    const double fsx1 = static_cast<double>(dx) * scale;
    const double fsx2 = fsx1 + scale;
    // The last cell may extend past the source, so the shares are taken of the part inside it.
    const double cell = std::min(scale, static_cast<double>(ssize) - fsx1);
    std::int64_t sx1 = static_cast<std::int64_t>(std::ceil(fsx1));
    std::int64_t sx2 = floor_i(fsx2);
    sx2 = std::min(sx2, ssize - 1);
    sx1 = std::min(sx1, sx2);
    if (static_cast<double>(sx1) - fsx1 > 1e-3)
      tab.push_back({(sx1 - 1) * cn, dx * cn, static_cast<float>((static_cast<double>(sx1) - fsx1) / cell)});
    for (std::int64_t sx = sx1; sx < sx2; ++sx) tab.push_back({sx * cn, dx * cn, static_cast<float>(1.0 / cell)});
    if (fsx2 - static_cast<double>(sx2) > 1e-3)
      tab.push_back({sx2 * cn, dx * cn,
                     static_cast<float>(std::min(std::min(fsx2 - static_cast<double>(sx2), 1.0), cell) / cell)});
  }
  return tab;
}

std::array<float, 8> interpolate_lanczos4(float x) {
  constexpr double kPi = 3.141592653589793;
  constexpr double s45 = 0.7071067811865476;
  static constexpr double cs[8][2] = {{1, 0},    {-s45, -s45}, {0, 1},  {s45, -s45},
                                      {-1, 0},   {s45, s45},   {0, -1}, {-s45, s45}};
  std::array<float, 8> w{};
  // The angles of the eight taps lie 45 degrees apart, so one sine and cosine are enough: each row
  // of cs holds the cosine and sine of i * 45 degrees, negated for odd i, and the addition formula
  // does the rest.
  const double y0 = static_cast<double>(x + 3.0f) * (-kPi) * 0.25;
  const double s0 = std::sin(y0), c0 = std::cos(y0);
  float sum = 0;
  for (int i = 0; i < 8; ++i) {
    const float t = (x + 3.0f) - static_cast<float>(i);
    if (std::fabs(t) >= 1e-6f) {
      const double y = static_cast<double>(t) * (-kPi) * 0.25;
      const double a = cs[i][0] * s0;
      const double b = cs[i][1] * c0;
      w[i] = static_cast<float>((a + b) / (y * y));
    } else {
      // Avoids dividing by zero when a tap falls on the sample itself. The huge value dominates
      // the sum, so after normalising this weight is about 1 and the others about 0; x = 0
      // therefore keeps pixel i = 3.
      w[i] = 1e30f;
    }
    sum = sum + w[i];
  }
  const float k = 1.0f / sum;
  for (float& v : w) v = v * k;
  return w;
}

Mat resize_window(const Mat& src, std::uint64_t width, std::uint64_t height, int mode, std::uint64_t x0,
                  std::uint64_t y0, std::uint64_t w, std::uint64_t h) {
  if (width == src.width && height == src.height) return crop_of(src, x0, y0, w, h);
  const double inv_x = static_cast<double>(width) / static_cast<double>(src.width);
  const double inv_y = static_cast<double>(height) / static_cast<double>(src.height);
  const double scale_x = 1.0 / inv_x, scale_y = 1.0 / inv_y;
  const std::int64_t ix = static_cast<std::int64_t>(std::nearbyint(scale_x));
  const std::int64_t iy = static_cast<std::int64_t>(std::nearbyint(scale_y));
  // Whole-number factors on both axes are needed for block averaging; a factor such as 1.5 on
  // either one sends both through the fractional tables.
  const bool integer = std::fabs(scale_x - static_cast<double>(ix)) < kEpsilon &&
                       std::fabs(scale_y - static_cast<double>(iy)) < kEpsilon;
  const bool area = mode == 0;
  if (area && scale_x >= 1 && scale_y >= 1) {
    Mat full = integer ? area_blocks(src, width, height, ix, iy) : area_fractional(src, width, height, scale_x, scale_y);
    if (x0 == 0 && y0 == 0 && w == width && h == height) return full;
    return crop_of(full, x0, y0, w, h);
  }
  // Reached by Lanczos at any changed size, and by area mode as soon as one axis is enlarged, even
  // if the other shrinks.
  return separable(src, width, height, area, scale_x, scale_y, inv_x, inv_y, x0, y0, w, h);
}

Mat resize(const Mat& src, std::uint64_t width, std::uint64_t height, int mode) {
  return resize_window(src, width, height, mode, 0, 0, width, height);
}

}  // namespace accel::region::resize
