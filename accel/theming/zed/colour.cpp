/*
 * Turns loosely formed colour texts into "#rrggbb" strings and moves them through HSL to change
 * lightness or saturation. The transforms share one path: hex_to_hsl reads the byte pairs through
 * channels, one component is changed, and hsl_to_hex wraps the hue, clamps the rest and writes the
 * digits. Bad input gives black or zero channels instead of an error, and no state is kept between
 * calls.
 */
#include "accel/theming/zed/colour.h"

#include <algorithm>
#include <cmath>

#include "accel/runtime/gojson/reader.h"
#include "accel/theming/gotheme/text.h"
#include "base/utf8.h"

namespace accel::zed {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pair as a whole signed base-16 number; 0 when it is not one.
long long pair_value(std::string_view pair) {
  std::size_t i = 0;
  bool negative = false;
  if (!pair.empty() && (pair[0] == '+' || pair[0] == '-')) {
    negative = pair[0] == '-';
    i = 1;
  }
  if (i == pair.size()) return 0;
  long long v = 0;
  for (; i < pair.size(); ++i) {
    const int d = hex_digit(pair[i]);
    // One bad digit voids the whole pair: "1z" is 0, not 1.
    if (d < 0) return 0;
    v = v * 16 + d;
  }
  return negative ? -v : v;
}

int channel_byte(double x) {
  const double r = std::round(x * 255.0);
  // clamp lets NaN through and converting NaN to int is undefined, so it has to be caught before
  // the cast.
  if (std::isnan(r)) return 0;
  return static_cast<int>(std::clamp(r, 0.0, 255.0));
}

// Rises from p to q over the first sixth of the turn, holds q up to the half, and falls back to p
// at two thirds. One wrap is enough because the callers pass a hue within 0..1 shifted by a third.
double hue_part(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6.0) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2.0) return q;
  if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6;
  return p;
}

void put_hex_byte(std::string& out, int v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[(v >> 4) & 15]);
  out.push_back(kDigits[v & 15]);
}

}  // namespace

std::string normalize_hex6(std::string_view text) {
  std::string s = gojson::lower(gotheme::go_trim_space(text));
  std::string_view rest = s;
  if (rest.starts_with('#')) rest.remove_prefix(1);
  if (rest.size() < 6) return "#000000";
  return "#" + base::utf8::lossy(rest.substr(0, 6), base::utf8::Replace::MaximalSubpart);
}

std::string ha(std::string_view colour, std::string_view alpha) {
  return normalize_hex6(colour) + gojson::lower(alpha);
}

Channels channels(std::string_view six) {
  if (six.size() < 6) return {};
  return {pair_value(six.substr(0, 2)), pair_value(six.substr(2, 2)), pair_value(six.substr(4, 2))};
}

Hsl hex_to_hsl(std::string_view text) {
  const std::string lowered = gojson::lower(text);
  std::string_view rest = lowered;
  if (rest.empty()) return {};
  if (rest.starts_with('#')) rest.remove_prefix(1);
  if (rest.size() < 6) return {};
  const Channels c = channels(rest);
  const double r = static_cast<double>(c.red) / 255.0;
  const double g = static_cast<double>(c.green) / 255.0;
  const double b = static_cast<double>(c.blue) / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  Hsl out;
  out.l = (max + min) / 2;
  // Greys leave here with hue and saturation 0, which also keeps d from being a zero divisor
  // below.
  if (max == min) return out;
  const double d = max - min;
  out.s = out.l > 0.5 ? d / (2 - max - min) : d / (max + min);
  if (max == r) {
    out.h = (g - b) / d + (g < b ? 6 : 0);
  } else if (max == g) {
    out.h = (b - r) / d + 2;
  } else {
    out.h = (r - g) / d + 4;
  }
  out.h /= 6;
  return out;
}

std::string hsl_to_hex(Hsl hsl) {
  double h = hsl.h;
  // Whole turns one at a time, as the transforms' hues need at most one;
  // a hue too large for that (or infinite) could never be brought back.
  if (!std::isfinite(h)) {
    // NaN fails each comparison, so both loops are skipped and hue_part returns p for all three
    // channels.
    h = NAN;
  } else if (h < -1e6) {
    h -= std::floor(h);
  } else if (h > 1e6) {
    // Lands in (0, 1], as the loop would: 2000000 becomes 1, not 0.
    h -= std::ceil(h - 1);
  }
  while (h < 0) h += 1;
  while (h > 1) h -= 1;
  const double s = std::clamp(hsl.s, 0.0, 1.0);
  const double l = std::clamp(hsl.l, 0.0, 1.0);
  double r = l, g = l, b = l;
  if (s != 0) {
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    r = hue_part(p, q, h + 1.0 / 3.0);
    g = hue_part(p, q, h);
    b = hue_part(p, q, h - 1.0 / 3.0);
  }
  std::string out = "#";
  put_hex_byte(out, channel_byte(r));
  put_hex_byte(out, channel_byte(g));
  put_hex_byte(out, channel_byte(b));
  return out;
}

std::string scale_l(std::string_view colour, double k) {
  Hsl c = hex_to_hsl(colour);
  c.l = std::min(1.0, c.l * k);
  if (c.l < 0) c.l = 0;
  return hsl_to_hex(c);
}

std::string lift(std::string_view colour, double k) {
  Hsl c = hex_to_hsl(colour);
  if (c.s < 0.001) c.h = 0;
  double t = std::min(1.0, c.s * k + (1 - c.s) * 0.22);
  // A jump, not a floor: 0.37 becomes 0.75, while 0.38 stays as it is.
  if (t < 0.38) t = std::min(1.0, t + 0.38);
  c.s = t;
  return hsl_to_hex(c);
}

J style(std::vector<std::pair<std::string, J>> pairs) {
  // The sort must be stable: equal keys keep their input order, so the later value is set last.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  J out = J::map();
  for (auto& [key, value] : pairs) out.set(key, std::move(value));
  return out;
}

}  // namespace accel::zed
