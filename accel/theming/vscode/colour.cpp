/*
 * Converts hex colours to numbers and back, and searches for colours that can be read on a
 * background. Texts are parsed by gotheme::hex_to_rgb after a length check, and results go back
 * through channel and hex_text, which truncate and limit each channel. with_contrast and muted_ink
 * build on these: they make a candidate, measure it with contrast_ratio and return the first that
 * reaches kContrastTarget. There is no shared state, so the functions can be called in any order.
 */
#include "accel/theming/vscode/colour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "accel/runtime/gomath/gomath.h"
#include "accel/theming/gotheme/hex.h"

namespace accel::vscode {

namespace {

// Drops one "#" at most. The result is a view into the caller's text and must not outlive it.
std::string_view drop_hash(std::string_view text) {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  return text;
}

bool is_short(std::string_view text) { return drop_hash(text).size() < 6; }

// Truncated toward zero, NaN as 0, clamped to a channel.
int channel(double v) {
  // NaN and out-of-range values are dealt with before the cast, which would be undefined for them.
  // 254.9 becomes 254.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<int>(v);
}

// Expects channels within 0..255, as channel returns them, since each half is an index into
// digits. 255, 128, 0 gives "#ff8000".
std::string hex_text(int r, int g, int b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (int c : {r, g, b}) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

double linear(std::int64_t c8) {
  const double c = static_cast<double>(c8) / 255.0;
  // 10 is the last 8-bit value on the straight part (10/255 is about 0.0392); 11 already takes the
  // power curve.
  if (c <= 0.03928) return c / 12.92;
  return gomath::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

Hsl hex_to_hsl(std::string_view text) {
  if (text.empty() || is_short(text)) return {};
  const gotheme::Rgb c = gotheme::hex_to_rgb(text);
  const double r = static_cast<double>(c.red) / 255.0;
  const double g = static_cast<double>(c.green) / 255.0;
  const double b = static_cast<double>(c.blue) / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double l = 0.5 * (max + min);
  // Greys end here, because d would be 0 and is a divisor below.
  if (max == min) return {0, 0, l};
  const double d = max - min;
  const double s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  double h;
  if (max == r) {
    h = (g - b) / d;
    // Keeps the hue from going negative between magenta and red: "#ff0080" gives about -0.5, then
    // 5.5, which is 330 degrees.
    if (g < b) h += 6;
  } else if (max == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  return {h * 60, s, l};
}

std::string hsl_to_hex(const Hsl& hsl) {
  // fmin and fmax ignore a NaN operand, so a NaN saturation or lightness becomes 1.
  const double s = std::fmax(std::fmin(hsl.s, 1.0), 0.0);
  const double l = std::fmax(std::fmin(hsl.l, 1.0), 0.0);
  // fmod keeps the sign of the hue, so -30 stays -30 and needs the full turn added to become 330.
  const double e = std::fmod(hsl.h, 360.0);
  const double h = e < 0 ? e + 360 : e;
  // For hue 30, saturation 1 and lightness 0.5, c is 1, x is 0.5 and m is 0. The channels are 255,
  // 127.5 and 0, truncated to "#ff7f00".
  const double c = s * (1 - std::fabs(l * 2 + (-1.0)));
  const double x = (1 - std::fabs(std::fmod(h / 60, 2.0) - 1)) * c;
  double r, g, b;
  if (h < 60) r = c, g = x, b = 0;
  else if (h < 120) r = x, g = c, b = 0;
  else if (h < 180) r = 0, g = c, b = x;
  else if (h < 240) r = 0, g = x, b = c;
  else if (h < 300) r = x, g = 0, b = c;
  else r = c, g = 0, b = x;
  const double m = l + c * (-0.5);
  return hex_text(channel((r + m) * 255), channel((g + m) * 255), channel((b + m) * 255));
}

std::string blend_colors(std::string_view a, std::string_view b, double t) {
  const std::string_view a1 = drop_hash(a);
  const std::string_view b1 = drop_hash(b);
  if (b.empty() || a1.size() < 6 || b1.size() < 6) return "#" + std::string(a1);
  const gotheme::Rgb x = gotheme::hex_to_rgb(a1);
  const gotheme::Rgb y = gotheme::hex_to_rgb(b1);
  auto one = [t](std::int64_t p, std::int64_t q) {
    // Halfway from "#000000" to "#ffffff" is 127.5, cut to 127, so the result is "#7f7f7f". t is
    // not limited, but the channels are.
    return channel(static_cast<double>(p) * (1 - t) + static_cast<double>(q) * t);
  };
  return hex_text(one(x.red, y.red), one(x.green, y.green), one(x.blue, y.blue));
}

double rel_luminance(std::string_view text) {
  if (text.empty() || is_short(text)) return 0.0;
  const gotheme::Rgb c = gotheme::hex_to_rgb(text);
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

double contrast_ratio(std::string_view a, std::string_view b) {
  const double l1 = rel_luminance(a);
  const double l2 = rel_luminance(b);
  // The lighter one goes on top, so the order of arguments does not matter. The 0.05 keeps the
  // divisor above zero; black and white give 1.05 / 0.05 = 21.
  return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

std::string with_contrast(std::string_view fg, std::string_view bg, bool lighten) {
  const Hsl start = hex_to_hsl(fg);
  double l = start.l;
  for (int attempt = 0; attempt < 60; ++attempt) {
    // The first attempt uses the unchanged lightness. Even then the colour has gone through HSL,
    // so a channel may differ slightly from fg.
    std::string candidate = hsl_to_hex({start.h, start.s, l});
    if (contrast_ratio(candidate, bg) >= kContrastTarget) return candidate;
    // Steps of one hundredth, held at 0.96 or 0.04 so that the colour does not end as pure white
    // or black.
    l = lighten ? std::min(0.96, l + 0.01) : std::max(0.04, l + (-0.01));
  }
  // When no attempt passes, the last lightness reached is used, so the result can lie below the
  // target.
  return hsl_to_hex({start.h, start.s, l});
}

std::string muted_ink(std::string_view ink, std::string_view bg, int alpha, bool lighten) {
  const std::string ink1 = "#" + std::string(drop_hash(ink));
  const std::string bg1 = "#" + std::string(drop_hash(bg));
  if (ink1.size() < 7 || bg1.size() < 7) return ink1;
  const double a = alpha / 255.0;
  const gotheme::Rgb i = gotheme::hex_to_rgb(ink1);
  const gotheme::Rgb g = gotheme::hex_to_rgb(bg1);
  auto one = [a](std::int64_t under, std::int64_t over) {
    // Rounds to nearest, unlike blend_colors: 100.6 becomes 101 here and 100 there.
    return channel(static_cast<double>(under) * (1 - a) + static_cast<double>(over) * a + 0.5);
  };
  const std::string composite = hex_text(one(g.red, i.red), one(g.green, i.green), one(g.blue, i.blue));
  // Contrast is measured on the mixed colour, which is what the eye sees, but the ink itself is
  // returned with its alpha: "#ffffff" at 128 becomes "#ffffff80".
  if (contrast_ratio(composite, bg1) >= kContrastTarget) {
    static constexpr char digits[] = "0123456789abcdef";
    const int pair = std::clamp(alpha, 0, 255);
    return ink1 + digits[pair >> 4] + digits[pair & 15];
  }
  return with_contrast(ink1, bg1, lighten);
}

bool is_dark_theme(const gotheme::StringMap& palette) {
  // Falls back from background to surface to a near-black. A text that is too short has lightness
  // 0, so it also counts as dark.
  const std::string background = gotheme::pick(palette, "background", gotheme::pick(palette, "surface", "#080809"));
  return hex_to_hsl(background).l < 0.5;
}

}  // namespace accel::vscode
