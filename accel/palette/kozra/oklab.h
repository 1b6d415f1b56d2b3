// OKLab and OKLCH colours, the gamut mapping every solved colour passes
// through, hex texts and the WCAG contrast ratio. Every result is
// reproducible bit for bit: each formula keeps its operation order, and
// the elementary functions below are computed step by step rather than
// taken from the C library, whose last bits vary between machines.
#pragma once

#include <string>

namespace accel::kozra {

struct LCH;

// Gamma-encoded sRGB; channels outside 0..1 occur in intermediate results.
struct RGB {
  double r = 0, g = 0, b = 0;

  struct Lab {
    double l, a, b;
  };
  Lab lab() const;
  LCH lch() const;
  // "#rrggbb", each channel clamped to 0..1 first.
  std::string hex() const;
  bool operator==(const RGB&) const = default;
};

struct LCH {
  double l = 0, c = 0, h = 0;

  // The colour as it falls, outside the gamut or not.
  RGB raw() const;
  // Inside the gamut and quantised to 8 bits a channel. Writes the clamped
  // lightness, and the reduced chroma of an out-of-gamut colour, back.
  RGB rgb();
};

RGB from_lab(double l, double a, double b);

// The contrast ratio of two colours, 1 to 21; symmetric.
double contrast(const RGB& x, const RGB& y);
// Relative luminance.
double luminance(const RGB& x);

// Every channel within [-0.0001, 1.0001]; NaN fails.
bool in_gamut(const RGB& x);
// The largest in-gamut chroma at a lightness and hue, by 24 halvings of
// 0..0.4.
double max_chroma(double l, double h);

// sRGB channel decoding and encoding.
double lin(double x);
double enc(double x);

// The elementary functions the model uses.
namespace ok {
double cbrt(double x);
double sin(double x);
double cos(double x);
double hypot(double p, double q);
double atan2(double y, double x);
}  // namespace ok

}  // namespace accel::kozra
