/*
 * Converts between sRGB and OKLCH, fits colours into the sRGB gamut and measures contrast.
 * RGB::lch() linearises the channels, passes through two matrix steps with a cube root between
 * them and takes polar coordinates; LCH::raw() runs that path backwards, and LCH::rgb() adds the
 * gamut fit and 8-bit rounding. The functions in ok work out roots and angles in plain double
 * steps. Parentheses fix the order of operations, so regrouping a sum can change last bits, and
 * near a rounding edge a hex digit.
 */
#include "accel/palette/kozra/oklab.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "accel/runtime/gomath/gomath.h"

namespace accel::kozra {

namespace {

constexpr double kPi = 3.14159265358979323846264338327950288;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double bits(std::uint64_t b) { return std::bit_cast<double>(b); }
std::uint64_t raw(double x) { return std::bit_cast<std::uint64_t>(x); }

double clamp01(double x) {
  if (x < 0) return 0;
  if (x > 1) return 1;
  return x;  // NaN stays NaN
}

double quantise(double x) { return std::round(x * 255) / 255; }

// The Cephes reduction of |x| to an octant and the remainder in it.
struct Octant {
  std::uint64_t j;
  double z;
};

// Takes x from 0 up to kReduceLimit. An odd octant is bumped to the next even one, which keeps z
// within about π/4 of zero. For x = 3, j goes from 3 to 4 and z is 3 - π, about -0.1416.
// Subtracting π/4 in three parts keeps the digits that a single product would lose.
Octant reduce(double x) {
  std::uint64_t j = static_cast<std::uint64_t>(x * 1.2732395447351628);
  double y = static_cast<double>(j);
  if (j & 1) {
    j += 1;
    y += 1;
  }
  j &= 7;
  const double z = ((x - y * 0.7853981256484985) - y * 3.774894707930798e-08) - y * 2.6951514290790595e-15;
  return {j, z};
}

// Like cos_poly, fits only the small remainder from reduce(), not a full angle.
double sin_poly(double z, double zz) {
  const double p = ((((1.5896230157654656e-10 * zz + -2.5050747762857807e-08) * zz + 2.7557313621385722e-06) * zz +
                     -0.0001984126982958954) *
                        zz +
                    0.008333333333322118) *
                       zz +
                   -0.1666666666666663;
  return z + (z * zz) * p;
}

double cos_poly(double zz) {
  const double q = ((((-1.1358536521387682e-11 * zz + 2.087570084197473e-09) * zz + -2.755731417929674e-07) * zz +
                     2.4801587288851704e-05) *
                        zz +
                    -0.0013888888888873056) *
                       zz +
                   0.041666666666666595;
  return (1 - 0.5 * zz) + (zz * zz) * q;
}

// Beyond 2^29 the reduction above loses every bit; the C library's
// reduction stands in there.
constexpr double kReduceLimit = 536870912.0;

}  // namespace

namespace ok {

double cbrt(double x) {
  if (x == 0 || std::isnan(x) || std::isinf(x)) return x;
  const bool negative = x < 0;
  const double a = std::fabs(x);
  // Dividing the raw bits by 3 roughly divides the exponent by 3, and the added constant restores
  // its bias, which gives a first estimate.
  double t = bits(raw(a) / 3 + (std::uint64_t{715094163} << 32));
  if (a < 2.2250738585072014e-308) {
    // Subnormals are scaled by 2^54 first; the smaller constant takes the matching 2^18 back out
    // of the root.
    t = bits(raw(18014398509481984.0 * a) / 3 + (std::uint64_t{696219795} << 32));
  }
  double r = (t * t) / a;
  double s = 0.5428571428571428 + r * t;
  t = t * (0.35714285714285715 + 1.6071428571428572 / ((s + 1.4142857142857144) + (-0.7053061224489796) / s));
  // Cuts t to 23 significant bits so that t * t below is exact, which the final correction step
  // relies on.
  t = bits((raw(t) & ~((std::uint64_t{1} << 30) - 1)) + (std::uint64_t{1} << 30));
  s = t * t;
  r = a / s;
  const double w = t + t;
  r = (r - t) / (w + r);
  t = t + t * r;
  return negative ? -t : t;
}

double cos(double x) {
  if (std::isnan(x) || std::isinf(x)) return kNaN;
  const double a = std::fabs(x);
  if (a >= kReduceLimit) return std::cos(x);
  auto [j, z] = reduce(a);
  bool negative = false;
  // Four octants are half a turn and flip the sign, leaving j at 0 or 2. At 2 the cosine is
  // -sin(z). For x = 3, j = 4 becomes 0 and the result is -cos(-0.1416), about -0.99.
  if (j > 3) {
    j -= 4;
    negative = !negative;
  }
  if (j > 1) negative = !negative;
  const double zz = z * z;
  const double y = (j == 1 || j == 2) ? sin_poly(z, zz) : cos_poly(zz);
  return negative ? -y : y;
}

double sin(double x) {
  if (x == 0 || std::isnan(x)) return x;
  if (std::isinf(x)) return kNaN;
  bool negative = x < 0;
  const double a = std::fabs(x);
  if (a >= kReduceLimit) {
    const double y = std::sin(a);
    return negative ? -y : y;
  }
  auto [j, z] = reduce(a);
  if (j > 3) {
    j -= 4;
    negative = !negative;
  }
  const double zz = z * z;
  const double y = (j == 1 || j == 2) ? cos_poly(zz) : sin_poly(z, zz);
  return negative ? -y : y;
}

double hypot(double p, double q) {
  p = std::fabs(p);
  q = std::fabs(q);
  // Infinity is tested before NaN, so an infinite side wins even when the other is NaN.
  if (std::isinf(p) || std::isinf(q)) return kInf;
  if (std::isnan(p) || std::isnan(q)) return kNaN;
  if (p < q) std::swap(p, q);
  if (p == 0) return 0;
  // Dividing by the larger side keeps the squares from overflowing.
  q = q / p;
  return p * std::sqrt(1 + q * q);
}

double atan2(double y, double x) {
  constexpr double kPi2 = 1.57079632679489661923132169163975144;
  constexpr double kPi4 = 0.785398163397448309615660845819875721;
  constexpr double k3Pi4 = 2.35619449019234492884698253745962716;
  if (std::isnan(y) || std::isnan(x)) return kNaN;
  if (y == 0) {
    if (x >= 0 && !std::signbit(x)) return std::copysign(0.0, y);
    return std::copysign(kPi, y);
  }
  if (x == 0) return std::copysign(kPi2, y);
  if (std::isinf(x)) {
    if (x > 0) return std::isinf(y) ? std::copysign(kPi4, y) : std::copysign(0.0, y);
    return std::isinf(y) ? std::copysign(k3Pi4, y) : std::copysign(kPi, y);
  }
  if (std::isinf(y)) return std::copysign(kPi2, y);
  const double q = gomath::atan(y / x);
  // The arctangent covers only the right half-plane, so a negative x shifts by π: y = 1, x = -1
  // gives -π/4 + π, or 135 degrees.
  if (x < 0) return q <= 0 ? q + kPi : q + (-kPi);
  return q;
}

}  // namespace ok

double lin(double x) { return x <= 0.04045 ? x / 12.92 : gomath::pow((x + 0.055) / 1.055, 2.4); }

// Negative input takes the linear branch, so an out-of-gamut channel stays negative for in_gamut
// to see instead of turning into NaN in pow.
double enc(double x) { return x <= 0.0031308 ? 12.92 * x : gomath::pow(x, 0.4166666666666667) * 1.055 + (-0.055); }

RGB::Lab RGB::lab() const {
  const double R = lin(r), G = lin(g), B = lin(b);
  const double l = (0.4122214708 * R + 0.5363325363 * G) + 0.0514459929 * B;
  const double m = (0.2119034982 * R + 0.6806995451 * G) + 0.1073969566 * B;
  const double s = (0.0883024619 * R + 0.2817188376 * G) + 0.6299787005 * B;
  const double l1 = ok::cbrt(l), m1 = ok::cbrt(m), s1 = ok::cbrt(s);
  return {(0.2104542553 * l1 + 0.793617785 * m1) - 0.0040720468 * s1,
          (1.9779984951 * l1 - 2.428592205 * m1) + 0.4505937099 * s1,
          (0.0259040371 * l1 + 0.7827717662 * m1) - 0.808675766 * s1};
}

LCH RGB::lch() const {
  const Lab o = lab();
  const double c = ok::hypot(o.a, o.b);
  double h = (ok::atan2(o.b, o.a) * 180) / kPi;
  // Brings the hue from -180..180 to 0..360, so -90 becomes 270. For a grey the chroma is close to
  // zero and the hue is mostly rounding noise.
  if (h < 0) h = h + 360;
  return {o.l, c, h};
}

std::string RGB::hex() const {
  auto byte = [](double x) -> unsigned {
    if (!(x > 0)) return 0;  // NaN as well
    if (x > 1) x = 1;
    return static_cast<unsigned>(std::round(x * 255));
  };
  return fmt::format("#{:02x}{:02x}{:02x}", byte(r), byte(g), byte(b));
}

RGB from_lab(double L, double a, double b) {
  const double l_ = (L + 0.3963377774 * a) + 0.2158037573 * b;
  const double m_ = (L - 0.1055613458 * a) - 0.0638541728 * b;
  const double s_ = (L - 0.0894841775 * a) - 1.291485548 * b;
  const double l = (l_ * l_) * l_, m = (m_ * m_) * m_, s = (s_ * s_) * s_;
  const double r = (4.0767416621 * l - 3.3077115913 * m) + 0.2309699292 * s;
  const double g = (2.6097574011 * m - 1.2684380046 * l) - 0.3413193965 * s;
  const double bb = (-0.0041960863 * l - 0.7034186147 * m) + 1.707614701 * s;
  return {enc(r), enc(g), enc(bb)};
}

RGB LCH::raw() const {
  const double hr = (h * kPi) / 180;
  return from_lab(l, c * ok::cos(hr), c * ok::sin(hr));
}

bool in_gamut(const RGB& x) {
  // The slack lets rounding error at the gamut edge pass; rgb() clamps what is left.
  auto ok = [](double v) { return v >= -0.0001 && v <= 1.0001; };
  return ok(x.r) && ok(x.g) && ok(x.b);
}

double max_chroma(double l, double h) {
  double lo = 0, hi = 0.4;
  // Bisection in which lo is 0 or a chroma that tested in gamut, so the returned value errs on the
  // inside. After 24 halvings the interval is about 2.4e-8 wide.
  for (int i = 0; i < 24; ++i) {
    const double mid = (lo + hi) * 0.5;
    if (in_gamut(LCH{l, mid, h}.raw())) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Changes the object itself: l is clamped, and an out-of-gamut c is lowered while the hue stays.
// Callers that need the original values must keep a copy.
RGB LCH::rgb() {
  l = clamp01(l);
  RGB x = raw();
  if (!in_gamut(x)) {
    c = max_chroma(l, h);
    x = raw();
  }
  return {quantise(clamp01(x.r)), quantise(clamp01(x.g)), quantise(clamp01(x.b))};
}

double luminance(const RGB& x) { return (0.2126 * lin(x.r) + 0.7152 * lin(x.g)) + 0.0722 * lin(x.b); }

// The order of the arguments doesn't matter. Black against white gives 1.05 / 0.05 = 21, and equal
// colours give 1.
double contrast(const RGB& x, const RGB& y) {
  const double a = luminance(x), b = luminance(y);
  const double hi = b > a ? b : a;
  const double lo = b > a ? a : b;
  return (hi + 0.05) / (lo + 0.05);
}

}  // namespace accel::kozra
