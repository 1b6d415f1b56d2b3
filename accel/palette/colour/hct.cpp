/*
 * Converts ARGB to HCT and solves HCT requests back to an 8-bit colour. Hct::from_int runs the
 * CAM16 model forwards; Hct::from_hct has solve_to_argb find an ARGB value and then measures it
 * with from_int, so it reports what was reached. The solver tries Newton's method first and falls
 * back to a bisection on the surface of the RGB cube when the request is out of gamut. Both
 * directions read tables that are built on first use and constant afterwards, so threads need no
 * lock.
 */
#include "accel/palette/colour/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace accel::colour {

namespace {

// Hides a constant from the compiler so that pow() of constants runs in
// libm, as the script's did, instead of being folded at compile time with
// a different last bit.
double opaque(double x) {
  volatile double v = x;
  return v;
}

double signum(double x) { return x < 0 ? -1.0 : (x == 0 ? 0.0 : 1.0); }

double linearized_uncached(double c) {
  if (c <= 0.040449936) return c / 12.92 * 100.0;
  return std::pow((c + 0.055) / 1.055, 2.4) * 100.0;
}

// Everything derived once from the viewing conditions and the 8-bit grid.
struct Tables {
  std::array<double, 256> linear;  // per 8-bit channel
  std::array<double, 255> planes;  // linear value of each level i + 0.5
  double alpha_factor;             // pow(1.64 - pow(0.29, n), 0.73)
  double t_inner;                  // 1 / alpha_factor
  double j_exponent;               // c * z
  double inv_c_over_z;             // 1 / c / z
};

const Tables& tables() {
  // A function-local static is initialised once even when several threads arrive together; later
  // calls only read it.
  static const Tables t = [] {
    const auto& vc = ViewingConditions::standard();
    Tables r{};
    for (int v = 0; v < 256; ++v) r.linear[v] = linearized_uncached(opaque(v) / 255.0);
    for (int i = 0; i < 255; ++i) r.planes[i] = linearized_uncached((opaque(i) + 0.5) / 255.0);
    r.alpha_factor = std::pow(1.64 - std::pow(opaque(0.29), opaque(vc.n)), opaque(0.73));
    r.t_inner = 1.0 / r.alpha_factor;
    r.j_exponent = vc.c * vc.z;
    r.inv_c_over_z = 1.0 / vc.c / vc.z;
    return r;
  }();
  return t;
}

}  // namespace

// Only the low eight bits of the channel count, so 256 reads entry 0 and -1 reads entry 255, and
// the lookup stays inside the table.
double linearized(int channel) { return tables().linear[static_cast<unsigned>(channel) & 0xffu]; }

const double* linearized_table() { return tables().linear.data(); }

// at() throws std::out_of_range for an index past 254, and for a negative one too, since the cast
// makes it huge.
double critical_plane(int i) { return tables().planes.at(static_cast<std::size_t>(i)); }

double true_delinearized(double linear) {
  double x = linear / 100.0;
  // Negative input stays on the straight segment, so pow never gets a negative base.
  double e = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
  return e * 255.0;
}

int delinearized(double linear) {
  double v = round_half_even(true_delinearized(linear));
  if (!(v >= 0)) return 0;  // negative or NaN
  if (v > 255) return 255;
  return static_cast<int>(v);
}

double lab_f(double t) {
  if (t > kEpsilon) return std::pow(t, 0.3333333333333333);
  return (kKappa * t + 16.0) / 116.0;
}

double lab_invf(double f) {
  double cube = f * f * f;
  // The test is on the cube, not on f, so that the switch falls at the same kEpsilon as in lab_f.
  if (cube > kEpsilon) return cube;
  return (116.0 * f - 16.0) / kKappa;
}

double y_from_lstar(double lstar) { return 100.0 * lab_invf((lstar + 16.0) / 116.0); }

double lstar_from_y(double y) { return 116.0 * lab_f(y / 100.0) - 16.0; }

double mod_positive(double x, double m) {
  double r = std::fmod(x, m);
  // fmod(-360, 360) is -0.0; returning a literal zero drops the sign.
  if (r == 0) return 0.0;
  // fmod keeps the sign of x: -30 over 360 leaves -30, which becomes 330 here.
  if (r < 0) r += m;
  return r;
}

double sanitize_degrees(double degrees) { return mod_positive(degrees, 360.0); }

// nearbyint follows the current rounding mode, so halves go to even only while the thread keeps
// the default one.
double round_half_even(double x) { return std::nearbyint(x); }

std::uint32_t argb_from_linear(double r, double g, double b) {
  return 0xff000000u | static_cast<std::uint32_t>(delinearized(r)) << 16 |
         static_cast<std::uint32_t>(delinearized(g)) << 8 | static_cast<std::uint32_t>(delinearized(b));
}

const ViewingConditions& ViewingConditions::standard() {
  // The values are matched to the fields by position; reordering the struct's fields means
  // reordering these as well.
  static const ViewingConditions vc{
      0.18418651851244416,
      29.980997194447333,
      1.0169191804458755,
      1.0169191804458755,
      0.69,
      1.0,
      {1.02117770275752, 0.9863077294280124, 0.9339605082802299},
      0.3884814537800353,
      1.909169568483652,
  };
  return vc;
}

Hct Hct::from_int(std::uint32_t argb) {
  const auto& vc = ViewingConditions::standard();
  const auto& tb = tables();
  double red = tb.linear[(argb >> 16) & 0xff];
  double green = tb.linear[(argb >> 8) & 0xff];
  double blue = tb.linear[argb & 0xff];

  double x = 0.41233895 * red + 0.35762064 * green + 0.18051042 * blue;
  double y = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
  double z = 0.01932141 * red + 0.11916382 * green + 0.95034478 * blue;

  double r_c = 0.401288 * x + 0.650173 * y - 0.051461 * z;
  double g_c = -0.250268 * x + 1.204414 * y + 0.045854 * z;
  double b_c = -0.002079 * x + 0.048952 * y + 0.953127 * z;

  double r_d = vc.rgb_d[0] * r_c;
  double g_d = vc.rgb_d[1] * g_c;
  double b_d = vc.rgb_d[2] * b_c;

  auto adapt = [&](double d) {
    // The power is taken of the magnitude and the sign put back afterwards, because pow of a
    // negative base with a fractional exponent is NaN.
    double f = std::pow(vc.fl * std::fabs(d) / 100.0, 0.42);
    return signum(d) * 400.0 * f / (f + 27.13);
  };
  double r_a = adapt(r_d);
  double g_a = adapt(g_d);
  double b_a = adapt(b_d);

  double a = (11.0 * r_a - 12.0 * g_a + b_a) / 11.0;
  double b = (r_a + g_a - 2.0 * b_a) / 9.0;
  double u = (20.0 * r_a + 20.0 * g_a + 21.0 * b_a) / 20.0;
  double p2 = (40.0 * r_a + 20.0 * g_a + b_a) / 20.0;

  double hue = sanitize_degrees(std::atan2(b, a) * 180.0 / kPi);
  double j = 100.0 * std::pow(p2 * vc.nbb / vc.aw, tb.j_exponent);

  // A whole turn leaves the cosine below unchanged except for rounding, so this step matters to
  // the last bits only.
  double hue_prime = hue < 20.14 ? hue + 360.0 : hue;
  double e_hue = 0.25 * (std::cos(hue_prime * kPi / 180.0 + 2.0) + 3.8);
  double p1 = e_hue * 3846.153846153846 * vc.nc * vc.ncb;
  // For black a, b and u are all 0; the 0.305 keeps the division defined and t, hence chroma,
  // comes out as 0.
  double t = p1 * std::sqrt(a * a + b * b) / (u + 0.305);
  double alpha = std::pow(t, 0.9) * tb.alpha_factor;
  double chroma = alpha * std::sqrt(j / 100.0);

  double tone = 116.0 * lab_f(y / 100.0) - 16.0;
  return Hct{hue, chroma, tone, argb};
}

namespace {

// Newton's method on CAM16 J for the requested hue (radians), chroma and Y;
// none when it leaves the gamut.
std::optional<std::uint32_t> solve_by_j(double hue_radians, double chroma, double y_target) {
  const auto& vc = ViewingConditions::standard();
  const auto& tb = tables();
  double e_hue = 0.25 * (std::cos(hue_radians + 2.0) + 3.8);
  double p1 = e_hue * 3846.153846153846 * vc.nc * vc.ncb;
  double h_sin = std::sin(hue_radians);
  double h_cos = std::cos(hue_radians);
  // Starting guess for J from Y alone: Y 25 gives 55, Y 100 gives 110.
  double j = std::sqrt(y_target) * 11.0;
  auto unadapt = [](double adapted) {
    // Inverts the compression x / (x + 27.13) * 400 used by from_int. Responses beyond 400 in
    // magnitude have no inverse; max turns their negative quotient into 0.
    double base = std::max(0.0, 27.13 * std::fabs(adapted) / (400.0 - std::fabs(adapted)));
    return signum(adapted) * std::pow(base, 2.380952380952381);
  };
  for (int round = 0; round < 5; ++round) {
    double j_n = j / 100.0;
    double alpha = j == 0 ? 0.0 : chroma / std::sqrt(j_n);
    // Undoes from_int's chroma formula: the exponent is 1 / 0.9 and t_inner cancels alpha_factor.
    double t = std::pow(alpha * tb.t_inner, 1.1111111111111112);
    double p2 = vc.aw * std::pow(j_n, tb.inv_c_over_z) / vc.nbb;
    double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * h_cos + 108.0 * t * h_sin);
    double a = gamma * h_cos;
    double b = gamma * h_sin;
    double r_a = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    double g_a = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    double b_a = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
    double r_s = unadapt(r_a);
    double g_s = unadapt(g_a);
    double b_s = unadapt(b_a);
    double red = 1373.2198709594231 * r_s + -1100.4251190754821 * g_s + -7.278681089101213 * b_s;
    double green = -271.815969077903 * r_s + 559.6580465940733 * g_s + -32.46047482791194 * b_s;
    double blue = 1.9622899599665666 * r_s + -57.173814538844006 * g_s + 308.7233197812385 * b_s;
    // A negative channel means the current J lies outside the gamut; the caller then switches to
    // bisection.
    if (red < 0 || green < 0 || blue < 0) return std::nullopt;
    double y = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
    // Must come before the Newton step, which divides by y.
    if (y <= 0) return std::nullopt;
    // The fifth round is accepted whatever its remaining error in Y; earlier rounds need to be
    // within 0.002.
    if (round == 4 || std::fabs(y - y_target) < 0.002) {
      // Channels up to 100.01 pass as rounding noise, and delinearized clamps them to 255.
      if (red > 100.01 || green > 100.01 || blue > 100.01) return std::nullopt;
      return argb_from_linear(red, green, blue);
    }
    // Takes Y as growing with the square of J, so the slope is 2y / j: at J 50 with Y 20 and a
    // target of 25, the next J is 56.25.
    j = j - (y - y_target) * j / (2.0 * y);
  }
  return std::nullopt;
}

using Point = std::array<double, 3>;

// CAM16 hue (radians) of a linear RGB point.
double hue_of(const Point& p) {
  // This matrix folds together the steps from_int takes one by one: RGB to XYZ, XYZ to cones, the
  // rgb_d factors and fl / 100.
  double r = 0.001200833568784504 * p[0] + 0.002389694492170889 * p[1] + 0.0002795742885861124 * p[2];
  double g = 0.0005891086651375999 * p[0] + 0.0029785502573438758 * p[1] + 0.0003270666104008398 * p[2];
  double b = 0.00010146692491640572 * p[0] + 0.0005364214359186694 * p[1] + 0.0032979401770712076 * p[2];
  auto adapt = [](double s) {
    double f = std::pow(std::fabs(s), 0.42);
    return signum(s) * 400.0 * f / (f + 27.13);
  };
  double r_a = adapt(r);
  double g_a = adapt(g);
  double b_a = adapt(b);
  double a = (11.0 * r_a - 12.0 * g_a + b_a) / 11.0;
  double bb = (r_a + g_a - 2.0 * b_a) / 9.0;
  return std::atan2(bb, a);
}

bool in_order(double a, double b, double c) {
  constexpr double k8pi = 25.132741228718345;
  constexpr double k2pi = 6.283185307179586;
  // True when, turning from a towards larger angles, b comes strictly before c. It works across
  // the wrap: from 6.0, angle 0.1 is 0.38 away and 1.0 is 1.28 away. The added four turns keep the
  // dividends positive.
  return mod_positive(b - a + k8pi, k2pi) < mod_positive(c - a + k8pi, k2pi);
}

// The n-th intersection of the plane Y = y with an edge of the RGB cube.
bool nth_vertex(double y, int n, Point& out) {
  // n 0..3 solve for red, 4..7 for green and 8..11 for blue, with the other two channels at the
  // cube's corners. For n = 6 and y = 50, blue is 100, red 0 and green (50 - 7.22) / 0.7152 =
  // 59.8.
  double coord_a = n % 4 <= 1 ? 0.0 : 100.0;
  double coord_b = n % 2 == 0 ? 0.0 : 100.0;
  double solved;
  if (n < 4) {
    double g = coord_a, b = coord_b;
    solved = (y - 0.7152 * g - 0.0722 * b) / 0.2126;
    out = {solved, g, b};
  } else if (n < 8) {
    double b = coord_a, r = coord_b;
    solved = (y - 0.2126 * r - 0.0722 * b) / 0.7152;
    out = {r, solved, b};
  } else {
    double r = coord_a, g = coord_b;
    solved = (y - 0.2126 * r - 0.7152 * g) / 0.0722;
    out = {r, g, solved};
  }
  // A point outside the cube has still been written to out, so the caller must ignore it on false.
  return solved >= 0 && solved <= 100;
}

int plane_index(double v) {
  // Reachable indices are 0..254; the clamp only keeps a stray one in bounds.
  if (!(v >= 0)) return 0;
  if (v > 254) return 254;
  return static_cast<int>(v);
}

std::uint32_t bisect_to_limit(double y, double target_hue) {
  // Chroma is not a parameter: the result lies on the cube's surface, where this hue and Y reach
  // their limit. The first loop finds the two neighbouring vertices whose hues enclose the target,
  // the second narrows the segment between them channel by channel.
  const auto& planes = tables().planes;
  Point left{0, 0, 0}, right{0, 0, 0};
  double left_hue = 0, right_hue = 0;
  bool initialized = false, uncut = true;
  for (int n = 0; n < 12; ++n) {
    Point mid;
    if (!nth_vertex(y, n, mid)) continue;
    double mid_hue = hue_of(mid);
    if (!initialized) {
      left = right = mid;
      left_hue = right_hue = mid_hue;
      initialized = true;
      continue;
    }
    // While left and right are the same vertex in_order is false for every angle, so uncut lets
    // the second vertex make the first split.
    if (uncut || in_order(left_hue, mid_hue, right_hue)) {
      uncut = false;
      if (in_order(left_hue, target_hue, mid_hue)) {
        right = mid;
        right_hue = mid_hue;
      } else {
        left = mid;
        left_hue = mid_hue;
      }
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    // Equal ends leave nothing to narrow, and t below would divide by zero.
    if (left[axis] == right[axis]) continue;
    double l_plane, r_plane;
    if (left[axis] < right[axis]) {
      // Plane i sits at encoded level i + 0.5, hence the 0.5. Rounding outwards makes the planes
      // enclose both ends: levels 10.2 and 14.9 give planes 9 and 15.
      l_plane = std::floor(true_delinearized(left[axis]) - 0.5);
      r_plane = std::ceil(true_delinearized(right[axis]) - 0.5);
    } else {
      l_plane = std::ceil(true_delinearized(left[axis]) - 0.5);
      r_plane = std::floor(true_delinearized(right[axis]) - 0.5);
    }
    // Eight halvings bring the widest span, -1 to 255, down to 1.
    for (int i = 0; i < 8; ++i) {
      if (std::fabs(r_plane - l_plane) <= 1) break;
      double m_plane = std::floor((l_plane + r_plane) / 2.0);
      double coordinate = planes[plane_index(m_plane)];
      double t = (coordinate - left[axis]) / (right[axis] - left[axis]);
      Point mid;
      // Y is linear in the channels, so any point on the segment keeps the Y of its ends.
      for (int k = 0; k < 3; ++k) mid[k] = left[k] + (right[k] - left[k]) * t;
      double mid_hue = hue_of(mid);
      if (in_order(left_hue, target_hue, mid_hue)) {
        // right_hue is left stale on purpose-free grounds: from here on only left_hue is read.
        right = mid;
        r_plane = m_plane;
      } else {
        left = mid;
        left_hue = mid_hue;
        l_plane = m_plane;
      }
    }
  }
  // Both ends now lie between neighbouring planes on each channel, and their midpoint is rounded
  // to a level.
  return argb_from_linear((left[0] + right[0]) * 0.5, (left[1] + right[1]) * 0.5, (left[2] + right[2]) * 0.5);
}

std::uint32_t solve_to_argb(double hue, double chroma, double tone) {
  // Near-grey requests and the two ends of the tone scale skip the solver, so hue has no effect.
  // Tones outside 0..100 land here as well and are clamped by delinearized.
  if (tone > 99.9999 || chroma < 0.0001 || tone < 0.0001) {
    auto v = static_cast<std::uint32_t>(delinearized(y_from_lstar(tone)));
    // Copies the level into all three channels: tone 50 gives 119, or 0x77, and so 0xff777777.
    return 0xff000000u | v * 0x010101u;
  }
  hue = sanitize_degrees(hue);
  double hue_radians = hue / 180.0 * kPi;
  double y = y_from_lstar(tone);
  if (auto exact = solve_by_j(hue_radians, chroma, y)) return *exact;
  return bisect_to_limit(y, hue_radians);
}

}  // namespace

Hct Hct::from_hct(double hue, double chroma, double tone) { return from_int(solve_to_argb(hue, chroma, tone)); }

}  // namespace accel::colour
