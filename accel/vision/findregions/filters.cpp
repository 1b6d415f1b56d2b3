/*
 * Supplies the pixel arithmetic for the region search: 8-bit HSV and Lab conversion, a separable
 * Gaussian blur, and the byte planes that describe texture. The texture path starts in
 * image_texture_planes, which takes Scharr gradients of each channel both upright and turned by 45
 * degrees, turns the latter back, splits them by sign and stretches each result to 0 .. 255. Apart
 * from lookup tables built once on first use, the functions share no state. Results depend on the
 * exact arithmetic: fixed-point shifts, the narrowing from double to float, the order of sums and
 * the fused multiply-adds, which round once, so rewriting an expression in an equivalent form can
 * change output bytes.
 */
#include "accel/vision/findregions/filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace accel::findregions {

namespace {

// Mirror an index into 0 .. n - 1 without repeating the edge sample.
std::int64_t reflect101(std::int64_t i, std::int64_t n) {
  // With one sample the period below would be 0 and the remainder undefined.
  if (n == 1) return 0;
  const std::int64_t period = 2 * n - 2;
  // The remainder comes first so that indices further out than one image length also work, as
  // happens when a kernel is wider than the image. For n = 5 the period is 8: index -1 becomes 7
  // and then 1, and index 5 becomes 3.
  i %= period;
  if (i < 0) i += period;
  return i >= n ? period - i : i;
}

int clamp8(int v) { return std::clamp(v, 0, 255); }

// Reciprocals in 12-bit fixed point, which spare a division per pixel: sdiv is 255 * 4096 / i and
// hdiv is 180 * 4096 / (6 * i). Entry 0 stays 0 in both, so black gets saturation 0 and grey gets
// hue 0 without a special case.
struct HsvTables {
  std::array<int, 256> sdiv{};
  std::array<int, 256> hdiv{};
  HsvTables() {
    for (int i = 1; i < 256; ++i) {
      sdiv[i] = static_cast<int>(std::nearbyint(1044480.0 / i));
      hdiv[i] = static_cast<int>(std::nearbyint(737280.0 / (6.0 * i)));
    }
  }
};

// The cube root of the Lab conversion's table: a rational approximation on
// the fraction scaled into [0.125, 1), its result's fraction truncated.
float table_cbrt(float x) {
  // Works on the bits of x and expects a positive, normal number: a sign bit would end up in the
  // exponent taken on the next line.
  const std::uint32_t xb = std::bit_cast<std::uint32_t>(x);
  const int e = static_cast<int>(xb >> 23) - 127;
  // Picks s in -3 .. -1 so that e - s is divisible by 3. For x = 1, e is 0 and s becomes -3, so
  // the fraction is 0.125 with a root of about 0.5, and exp3 = 1 doubles that back to about 1.
  int s = e - 3 * (e / 3);
  if (s >= 0) s -= 3;
  // Builds the double 1.mantissa * 2^s directly; the shift by 29 is the difference between the 52
  // and 23 mantissa bits.
  const std::uint64_t frb = (static_cast<std::uint64_t>(s + 1023) << 52) |
                            (static_cast<std::uint64_t>(xb & 0x7FFFFF) << 29);
  const double fr = std::bit_cast<double>(frb);
  const double num = (((45.2548339756803 * fr + 192.2798368355061) * fr + 119.16548242855816) * fr +
                      13.432501390862399) * fr + 0.16361612265857542;
  const double den = (((14.808840932191346 * fr + 151.97140510444356) * fr + 168.52544141015682) * fr +
                      33.99059413502156) * fr + 1.0;
  const double r = num / den;
  const std::uint32_t rb = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(r) >> 29) & 0x7FFFFF;
  const std::int32_t exp3 = (e - s) / 3;
  // The root of the fraction lies between 0.5 and 1, so its exponent is the constant 0x3F000000
  // and only its mantissa bits are needed. A negative exp3 wraps as an unsigned number and thereby
  // lowers the exponent.
  const std::uint32_t bits =
      static_cast<std::uint32_t>(exp3) * (1u << 23) + rb + 0x3F000000u;
  return std::bit_cast<float>(bits);
}

// gamma undoes the sRGB curve and scales the result to 0 .. 2040, eight steps per byte level. cbrt
// is indexed on that same scale, where 2040 stands for 1.0, and holds its result times 32768. The
// two scales must change together.
struct LabTables {
  std::array<int, 256> gamma{};
  std::array<int, 3072> cbrt{};
  LabTables() {
    for (int i = 0; i < 256; ++i) {
      const float x = static_cast<float>(i) / 255.0f;
      const double y = static_cast<double>(x) <= 0.04045 ? static_cast<double>(x) / 12.92
                                                         : std::pow((static_cast<double>(x) + 0.055) / 1.055, 2.4);
      gamma[i] = static_cast<int>(std::nearbyint(static_cast<float>(y) * 2040.0f));
    }
    for (int i = 0; i < 3072; ++i) {
      const float x = static_cast<float>(i) * 0.0004901961f;
      // Near zero the curve is replaced by a straight line, which also keeps x = 0 away from
      // table_cbrt and its exponent arithmetic.
      const float y = x < 0.008856452f ? std::fmaf(x, 7.787037f, 0.13793103f) : table_cbrt(x);
      cbrt[i] = static_cast<int>(std::nearbyint(y * 32768.0f));
    }
  }
};

}  // namespace

// Rounds to the nearest integer, with ties to even in the default rounding mode, so 2.5 gives 2.
// Values within the int range are clamped, so 300 gives 255, but NaN and values beyond that range
// give 0, even large positive ones such as 3e9. normalise relies on the NaN case for flat planes.
std::uint8_t saturate_u8(float v) {
  const double r = std::nearbyint(static_cast<double>(v));
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

Mat bgr_to_hsv(const Mat& bgr) {
  static const HsvTables t;
  Mat out{region::Pixels(bgr.data.size()), bgr.width, bgr.height, 3};
  for (std::size_t i = 0; i + 2 < bgr.data.size(); i += 3) {
    const int b = bgr.data[i], g = bgr.data[i + 1], r = bgr.data[i + 2];
    const int v = std::max({b, g, r});
    const int m = std::min({b, g, r});
    const int d = v - m;
    const int s = (d * t.sdiv[v] + 2048) >> 12;
    // Hue in sixths of the circle, scaled by d: red is tested first and so wins ties, green adds
    // two sixths and blue four. Pure blue gives 4 * 255 = 1020, times hdiv[255] = 482, which after
    // the shift is 120.
    int h = v == r ? g - b : v == g ? b - r + 2 * d : r - g + 4 * d;
    h = (h * t.hdiv[d] + 2048) >> 12;
    // A reddish pixel with more blue than green comes out negative. Magenta gives -255, then -30,
    // and wraps to 150 on the half-degree scale of 0 .. 179.
    if (h < 0) h += 180;
    out.data[i] = static_cast<std::uint8_t>(clamp8(h));
    out.data[i + 1] = static_cast<std::uint8_t>(clamp8(s));
    out.data[i + 2] = static_cast<std::uint8_t>(clamp8(v));
  }
  return out;
}

Mat bgr_to_lab(const Mat& bgr) {
  static const LabTables t;
  Mat out{region::Pixels(bgr.data.size()), bgr.width, bgr.height, 3};
  for (std::size_t i = 0; i + 2 < bgr.data.size(); i += 3) {
    const int B = t.gamma[bgr.data[i]], G = t.gamma[bgr.data[i + 1]], R = t.gamma[bgr.data[i + 2]];
    // The weights in each of the three rows sum to 4096, so the index stays within 0 .. 2040 and
    // inside the table. Grey pixels get the same index in all three rows, which makes both
    // differences below zero.
    const int fx = t.cbrt[(778 * B + 1541 * G + 1777 * R + 2048) >> 12];
    const int fy = t.cbrt[(296 * B + 2929 * G + 871 * R + 2048) >> 12];
    const int fz = t.cbrt[(3575 * B + 448 * G + 73 * R + 2048) >> 12];
    // The shifts undo the table's scale of 32768. White has fy = 32768 and yields 255. The
    // constant 4210688 is 128.5 * 32768: it centres a and bb on 128 and adds the half for
    // rounding.
    const int l = (296 * fy - 1320550) >> 15;
    const int a = (500 * (fx - fy) + 4210688) >> 15;
    const int bb = (200 * (fy - fz) + 4210688) >> 15;
    out.data[i] = static_cast<std::uint8_t>(clamp8(l));
    out.data[i + 1] = static_cast<std::uint8_t>(clamp8(a));
    out.data[i + 2] = static_cast<std::uint8_t>(clamp8(bb));
  }
  return out;
}

std::optional<int> kernel_taps(float sigma) {
  const double n = std::nearbyint(static_cast<double>(sigma) * 8 + 1);
  // Written as a negated comparison so that NaN is refused along with counts beyond the int range.
  if (!(n <= 2147483647.0)) return std::nullopt;
  if (n < 1) return 1;
  // Setting the low bit makes the count odd, so the kernel has a centre tap. A sigma of 0.6 gives
  // 5.8, then 6, then 7 taps.
  return static_cast<int>(n) | 1;
}

int kernel_size(float sigma, std::int64_t length) {
  // Along an axis of one sample reflect101 would return that same sample for each tap, so one tap
  // is enough.
  if (length == 1) return 1;
  // Where kernel_taps gives no count this falls back to one tap, which leaves the axis unblurred.
  return kernel_taps(sigma).value_or(1);
}

// Expects n odd and at least 1. Only the left half is computed, with the centre taken as 1, then
// mirrored and divided by the total, so the weights are symmetric and sum to 1 up to rounding.
// gaussian_blur depends on that symmetry.
std::vector<float> gaussian_kernel(int n, double sigma) {
  const int half = (n - 1) / 2;
  std::vector<float> k(static_cast<std::size_t>(n), 0.0f);
  // Returns before the division by sigma squared; a sigma of 0, for which kernel_taps gives one
  // tap, ends here.
  if (n <= 2) {
    k[static_cast<std::size_t>(half)] = 1.0f;
    return k;
  }
  const double q = -0.125 / (sigma * sigma);
  std::vector<double> v(static_cast<std::size_t>(half));
  double sum = 0;
  for (int i = 0; i < half; ++i) {
    // t is twice the distance from the centre, -6, -4 and -2 for n = 7. Its square is therefore
    // four times too large, which the factor -0.125 in place of -0.5 makes up for.
    const std::int64_t t = 2 * static_cast<std::int64_t>(i) - n + 1;
    v[static_cast<std::size_t>(i)] = std::exp(static_cast<double>(t * t) * q);
    sum += v[static_cast<std::size_t>(i)];
  }
  const double c = sum + sum + 1;
  for (int i = 0; i < half; ++i) {
    const float w = static_cast<float>(v[static_cast<std::size_t>(i)] * (1 / c));
    k[static_cast<std::size_t>(i)] = w;
    k[static_cast<std::size_t>(n - 1 - i)] = w;
  }
  k[static_cast<std::size_t>(half)] = static_cast<float>(1 / c);
  return k;
}

// Blurs along rows into t, then along columns into out. Channels are interleaved, so the row pass
// steps by cn while the column pass can treat a row as a plain run of floats.
FloatImage gaussian_blur(const FloatImage& src, float sigma) {
  const int nx = kernel_size(sigma, src.width);
  const int ny = kernel_size(sigma, src.height);
  if (nx == 1 && ny == 1) return src;
  const std::vector<float> kx = gaussian_kernel(nx, sigma);
  const std::vector<float> ky = gaussian_kernel(ny, sigma);
  const std::int64_t w = src.width, h = src.height, cn = src.channels;
  const std::int64_t hx = (nx - 1) / 2, hy = (ny - 1) / 2;
  // The mirrored source column for each pair of x and tap is worked out once and reused for all
  // rows and channels.
  std::vector<std::int64_t> xs(static_cast<std::size_t>(w * nx));
  for (std::int64_t x = 0; x < w; ++x)
    for (std::int64_t j = 0; j < nx; ++j) xs[static_cast<std::size_t>(x * nx + j)] = reflect101(x + j - hx, w);
  FloatImage t{std::vector<float>(src.data.size()), w, h, src.channels};
  for (std::int64_t y = 0; y < h; ++y) {
    const float* row = src.data.data() + y * w * cn;
    float* dst = t.data.data() + y * w * cn;
    for (std::int64_t x = 0; x < w; ++x) {
      for (std::int64_t c = 0; c < cn; ++c) {
        float acc = 0;
        for (std::int64_t j = 0; j < nx; ++j)
          acc = std::fmaf(row[xs[static_cast<std::size_t>(x * nx + j)] * cn + c], kx[static_cast<std::size_t>(j)], acc);
        dst[x * cn + c] = acc;
      }
    }
  }
  FloatImage out{std::vector<float>(src.data.size()), w, h, src.channels};
  const std::int64_t stride = w * cn;
  for (std::int64_t y = 0; y < h; ++y) {
    float* dst = out.data.data() + y * stride;
    const float* mid = t.data.data() + y * stride;
    for (std::int64_t i = 0; i < stride; ++i) dst[i] = std::fmaf(mid[i], ky[static_cast<std::size_t>(hy)], 0.0f);
    // Adds rows in pairs at equal distance from the centre, which share one weight because the
    // kernel is symmetric. Going outward from the centre fixes the order in which rounding
    // happens.
    for (std::int64_t m = 1; m <= hy; ++m) {
      const float* below = t.data.data() + reflect101(y + m, h) * stride;
      const float* above = t.data.data() + reflect101(y - m, h) * stride;
      const float wgt = ky[static_cast<std::size_t>(hy + m)];
      for (std::int64_t i = 0; i < stride; ++i) dst[i] = std::fmaf(below[i] + above[i], wgt, dst[i]);
    }
  }
  return out;
}

// Applies the 3 x 3 kernel as two passes, a difference along the chosen axis and a 3, 10, 3
// smoothing across it. Mirroring makes both neighbours of an edge sample the same, so the gradient
// along the axis is 0 there. The results stay within 16 * 255 = 4080 and are exact as floats.
std::vector<float> scharr(const std::vector<std::uint8_t>& p, std::int64_t w, std::int64_t h, Axis axis) {
  std::vector<int> t(static_cast<std::size_t>(w * h));
  std::vector<float> out(static_cast<std::size_t>(w * h));
  auto at = [&](std::int64_t y, std::int64_t x) { return static_cast<int>(p[static_cast<std::size_t>(y * w + x)]); };
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      const std::int64_t l = reflect101(x - 1, w), r = reflect101(x + 1, w);
      t[static_cast<std::size_t>(y * w + x)] =
          axis == Axis::x ? at(y, r) - at(y, l) : 3 * at(y, l) + 10 * at(y, x) + 3 * at(y, r);
    }
  }
  for (std::int64_t y = 0; y < h; ++y) {
    const int* up = t.data() + reflect101(y - 1, h) * w;
    const int* mid = t.data() + y * w;
    const int* down = t.data() + reflect101(y + 1, h) * w;
    for (std::int64_t x = 0; x < w; ++x) {
      const int v = axis == Axis::x ? 3 * up[x] + 10 * mid[x] + 3 * down[x] : down[x] - up[x];
      out[static_cast<std::size_t>(y * w + x)] = static_cast<float>(v);
    }
  }
  return out;
}

std::vector<float> warp_affine(const std::vector<float>& src, std::int64_t w, std::int64_t h, const Affine& m,
                               std::int64_t ow, std::int64_t oh) {
  // m maps source to output, so it is inverted here and each output pixel looks up its source
  // position. A singular matrix gives an all-zero inverse, and the whole output then takes the
  // value of source pixel (0, 0).
  const double d = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double t = d != 0 ? 1 / d : 0;
  const double i00 = m[1][1] * t, i01 = m[0][1] * (-t), i10 = m[1][0] * (-t), i11 = m[0][0] * t;
  const double i02 = -i00 * m[0][2] - m[1][2] * i01;
  const double i12 = -i10 * m[0][2] - m[1][2] * i11;
  const float f00 = static_cast<float>(i00), f01 = static_cast<float>(i01), f02 = static_cast<float>(i02);
  const float f10 = static_cast<float>(i10), f11 = static_cast<float>(i11), f12 = static_cast<float>(i12);
  std::vector<float> out(static_cast<std::size_t>(ow * oh), 0.0f);
  auto sample = [&](std::int64_t x, std::int64_t y) {
    return x >= 0 && x < w && y >= 0 && y < h ? src[static_cast<std::size_t>(y * w + x)] : 0.0f;
  };
  const float wmax = static_cast<float>(w - 1), hmax = static_cast<float>(h - 1);
  for (std::int64_t y = 0; y < oh; ++y) {
    const float fy = static_cast<float>(y);
    const float x0row = f01 * fy + f02;
    const float y0row = fy * f11 + f12;
    for (std::int64_t x = 0; x < ow; ++x) {
      const float fx = static_cast<float>(x);
      const float sx = std::fmaf(f00, fx, x0row);
      const float sy = std::fmaf(f10, fx, y0row);
      const float x0 = std::floor(sx), y0 = std::floor(sy);
      // Position -1 is let through because its right or lower neighbour is still inside and blends
      // with the zero border. The check must precede the casts: converting NaN or a far too large
      // float to an integer is undefined.
      if (!(x0 >= -1.0f && x0 <= wmax && y0 >= -1.0f && y0 <= hmax)) continue;
      const auto xi = static_cast<std::int64_t>(x0), yi = static_cast<std::int64_t>(y0);
      const float p00 = sample(xi, yi), p10 = sample(xi + 1, yi);
      const float p01 = sample(xi, yi + 1), p11 = sample(xi + 1, yi + 1);
      const float ax = sx - x0, ay = sy - y0;
      const float top = std::fmaf(ax, p10 - p00, p00);
      const float bottom = std::fmaf(ax, p11 - p01, p01);
      out[static_cast<std::size_t>(y * ow + x)] = std::fmaf(ay, bottom - top, top);
    }
  }
  return out;
}

Box rotated_box(std::int64_t width, std::int64_t height, float cx, float cy) {
  // Half the cosine of 45 degrees, so a + b is half the side of the box around the turned
  // rectangle. For 100 x 100 centred on 50 the edges are -20.7 and 120.7, widened to -21 and 121,
  // which gives 143.
  const float k = 0.35355338f;
  const float a = static_cast<float>(height) * k;
  const float b = static_cast<float>(width) * k;
  const float x0 = std::floor((cx - a) - b), x1 = std::ceil((cx + a) + b);
  const float y0 = std::floor((cy - a) - b), y1 = std::ceil((cy + a) + b);
  return Box{static_cast<std::int64_t>(x1 - x0) + 1, static_cast<std::int64_t>(y1 - y0) + 1};
}

namespace {
// Cosine and sine of 45 degrees, and one minus the cosine. The first two differ in the last digit
// and are distinct doubles, so merging them would alter the matrices.
constexpr double kAlpha = 0.7071067811865476;
constexpr double kBeta = 0.7071067811865475;
constexpr double kOneMinusAlpha = 0.2928932188134524;
}  // namespace

Affine rotate_forward(std::int64_t width, std::int64_t height, Box* out) {
  const float cx = static_cast<float>(width) * 0.5f, cy = static_cast<float>(height) * 0.5f;
  const Box box = rotated_box(width, height, cx, cy);
  *out = box;
  const double dx = cx, dy = cy;
  // Turns about the image's centre and then shifts that centre to the middle of the larger box, so
  // the turned image fits inside it.
  return Affine{{{kAlpha, kBeta, (dx * kOneMinusAlpha - dy * kBeta) + (static_cast<double>(box.width) * 0.5 - dx)},
                 {-kBeta, kAlpha, (dy * kOneMinusAlpha + dx * kBeta) + (static_cast<double>(box.height) * 0.5 - dy)}}};
}

Affine rotate_backward(std::int64_t width, std::int64_t height, Box* out) {
  const float cx = static_cast<float>(width / 2), cy = static_cast<float>(height / 2);
  *out = rotated_box(width, height, cx, cy);
  const double dx = cx, dy = cy;
  // Turns the opposite way about the halved integer size and adds no shift. The upright picture
  // therefore stays in the middle of the first box's coordinates, which is where
  // image_texture_planes cuts it out.
  return Affine{{{kAlpha, -kBeta, dx * kOneMinusAlpha + dy * kBeta},
                 {kBeta, kAlpha, dy * kOneMinusAlpha - dx * kBeta}}};
}

// Appends two planes per call, first the positive part and then the rest. The second keeps its
// negative values and is not turned into magnitudes.
void texture_planes(const std::vector<float>& g, std::vector<std::vector<float>>& out) {
  std::vector<float> pos(g.size()), neg(g.size());
  for (std::size_t i = 0; i < g.size(); ++i) {
    const bool up = g[i] > 0;
    pos[i] = up ? g[i] : 0.0f;
    neg[i] = up ? 0.0f : g[i];
  }
  out.push_back(std::move(pos));
  out.push_back(std::move(neg));
}

// Maps the lowest value to 0 and the highest to 255, and needs a plane that is not empty. A
// negative part running from -4 to 0 has scale 63.75 and shift 255, so its strongest gradient
// becomes 0 and no gradient becomes 255. In a flat plane the division by zero ends in NaN for each
// pixel, which saturate_u8 turns into 0.
std::vector<std::uint8_t> normalise(const std::vector<float>& plane) {
  const auto [lo_it, hi_it] = std::minmax_element(plane.begin(), plane.end());
  const double lo = *lo_it, hi = *hi_it;
  const double scale = 255 / (hi - lo);
  const double shift = (lo * -255) / (hi - lo);
  const float fs = static_cast<float>(scale), fsh = static_cast<float>(shift);
  std::vector<std::uint8_t> q(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) q[i] = saturate_u8(std::fmaf(plane[i], fs, fsh));
  return q;
}

std::optional<std::vector<std::vector<std::uint8_t>>> image_texture_planes(const Mat& image) {
  const auto w = static_cast<std::int64_t>(image.width), h = static_cast<std::int64_t>(image.height);
  const std::size_t n = static_cast<std::size_t>(w * h);
  Box b1, b2;
  const Affine fwd = rotate_forward(w, h, &b1);
  const Affine back = rotate_backward(b1.width, b1.height, &b2);
  // Offset of the upright image inside the first box: for 100 x 100 the box is 143 wide and cx is
  // 43 >> 1 = 21.
  const std::int64_t cx = std::max<std::int64_t>(0, b1.width - w) >> 1;
  const std::int64_t cy = std::max<std::int64_t>(0, b1.height - h) >> 1;
  // The row copies further down have no bounds check of their own, so the window from (cx, cy) has
  // to fit into the turned-back plane.
  if (b2.width < w + cx || b2.height < h + cy) return std::nullopt;
  std::vector<std::vector<float>> planes;
  // Three channels, four gradients each, two signs each.
  planes.reserve(24);
  std::vector<std::uint8_t> p(n);
  std::vector<float> pf(n);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      p[i] = image.data[i * 3 + c];
      pf[i] = p[i];
    }
    texture_planes(scharr(p, w, h, Axis::x), planes);
    texture_planes(scharr(p, w, h, Axis::y), planes);
    const std::vector<float> rf = warp_affine(pf, w, h, fwd, b1.width, b1.height);
    std::vector<std::uint8_t> rot(rf.size());
    // The turned channel is rounded back to bytes because scharr takes bytes, so its gradients
    // come from whole levels as in the upright case.
    for (std::size_t i = 0; i < rf.size(); ++i) rot[i] = saturate_u8(rf[i]);
    for (Axis axis : {Axis::x, Axis::y}) {
      const std::vector<float> back_plane =
          warp_affine(scharr(rot, b1.width, b1.height, axis), b1.width, b1.height, back, b2.width, b2.height);
      // Cuts the picture's own area out before the split by sign, so that normalise later takes
      // its lowest and highest value from inside the picture and not from the turned border.
      std::vector<float> window(n);
      for (std::int64_t y = 0; y < h; ++y)
        std::memcpy(window.data() + y * w, back_plane.data() + (y + cy) * b2.width + cx,
                    static_cast<std::size_t>(w) * sizeof(float));
      texture_planes(window, planes);
    }
  }
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(planes.size());
  // Each plane is stretched by its own range. The order is kept: per channel the upright x and y
  // gradients, then the turned ones, each as positive part followed by negative part.
  for (const auto& plane : planes) out.push_back(normalise(plane));
  return out;
}

}  // namespace accel::findregions
