// HCT: CAM16 hue and chroma with CIE L* tone. Every colour decision of the
// Material generation is made here, and the palette files must match the
// former Python script bit for bit, so the arithmetic keeps the script's
// order of evaluation exactly (no fused multiply-add, libm's pow/cos/sin/
// atan2, halves rounded to even).
#pragma once

#include <cstdint>

namespace accel::colour {

// CAM16 viewing conditions of standard sRGB (D65, L* 50 background, average
// surround), stored as the script's doubles rather than recomputed.
struct ViewingConditions {
  double n;
  double aw;
  double nbb;
  double ncb;
  double c;
  double nc;
  double rgb_d[3];
  double fl;
  double z;

  // The process-wide record, built once on first use.
  static const ViewingConditions& standard();
};

struct Hct {
  double hue = 0;     // degrees, 0 <= hue < 360 (360 only from a tiny negative angle)
  double chroma = 0;  // >= 0
  double tone = 0;    // L*, 0..100
  std::uint32_t argb = 0;

  // Hue, chroma and tone of a colour; `argb` keeps the value given, alpha too.
  static Hct from_int(std::uint32_t argb);
  // The in-gamut sRGB colour nearest the request: tone held as exactly as
  // 8 bits allow, chroma reduced when out of gamut, any hue taken mod 360.
  static Hct from_hct(double hue, double chroma, double tone);
};

// The colour arithmetic shared by palettes, temperature and contrast.
inline constexpr double kEpsilon = 0.008856451679035631;  // 216/24389
inline constexpr double kKappa = 903.2962962962963;       // 24389/27
inline constexpr double kPi = 3.141592653589793;

// An 8-bit channel to linear 0..100.
double linearized(int channel);
// linearized(v) for v = 0..255, for code that looks many up at once.
const double* linearized_table();
// Linear 0..100 to 255 x the gamma-encoded value, before rounding.
double true_delinearized(double linear);
// Linear 0..100 to an 8-bit channel: round half to even, clamp, NaN is 0.
int delinearized(double linear);
double lab_f(double t);
double lab_invf(double f);
// Relative luminance Y (0..100) of an L* tone, and back.
double y_from_lstar(double lstar);
double lstar_from_y(double y);
// Remainder with the divisor's sign (Python's %): never negative for m > 0.
double mod_positive(double x, double m);
double sanitize_degrees(double degrees);
// Python's round() of a float to an integer: halves to even.
double round_half_even(double x);
// Linear value of the 8-bit level i + 0.5 (i = 0..254): where the solver's
// bisection cuts the RGB cube.
double critical_plane(int i);
// The ARGB of linear channels R, G, B (0..100), alpha 0xff.
std::uint32_t argb_from_linear(double r, double g, double b);

}  // namespace accel::colour
