// The role solver: the tone search every contrast-driven role goes
// through, and the operations that turn seeds into accents, highlights,
// fills and the text on them for one scheme of one request.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/palette/kozra/languages.h"
#include "accel/palette/kozra/oklab.h"
#include "accel/palette/kozra/palette.h"
#include "accel/palette/kozra/request.h"

namespace accel::kozra {

// Minimum and maximum where a NaN operand gives NaN and -0 < +0.
double cmin(double a, double b);
double cmax(double a, double b);
// NaN stays NaN.
double clamp(double x, double lo, double hi);
// The distance of two hues round the circle, 0 to 180.
double hue_distance(double a, double b);

// The colour the tone search tries at lightness `l`: the hue at the
// smaller of `chroma` and the largest in-gamut chroma there.
RGB tone_colour(double l, double hue, double chroma);

// Walks lightness from `l0` in steps of 0.02 (upward when `up`) until the
// predicate holds, then back toward the start in steps of 0.002 while it
// still does.
template <class Predicate>
RGB solve(bool up, Predicate&& holds, double hue, double chroma, double l0) {
  const double dir = up ? 1.0 : -1.0;
  double l = clamp(l0, 0, 1);
  std::optional<bool> at_l;  // the predicate's answer at l, when known
  if (l > 0 && l < 1) {
    while (true) {
      at_l = holds(tone_colour(l, hue, chroma));
      if (*at_l) break;
      l = l + 0.02 * dir;
      at_l.reset();
      if (!(l > 0 && l < 1)) break;
    }
  }
  const double end = clamp(l, 0, 1);
  if (end != l || !at_l) at_l = holds(tone_colour(end, hue, chroma));
  if (!*at_l) return tone_colour(end, hue, chroma);
  double last = end;
  for (int i = 0; i < 10; ++i) {
    const double next = last - 0.002 * dir;
    if (up ? next < l0 : next > l0) break;
    if (!holds(tone_colour(next, hue, chroma))) break;
    last = next;
  }
  return tone_colour(last, hue, chroma);
}

// The tone search for a colour that reads at `target` on every colour of
// the list.
RGB reads_on(bool up, const std::vector<RGB>& on, double target, double hue, double chroma, double l0);

// The three surface anchors of a scheme.
struct Ramp {
  LCH paper, high, highest;
  std::array<RGB, 3> all() const;
};

struct Solver {
  std::vector<RGB> surfaces;
  std::optional<std::vector<LCH>> families;
  const Language& language;
  const Spec& spec;
  const Request& request;
  Ramp ramp;
  double chromaFactor = 1;
  bool warmNeutrals = false;

  RGB accent(LCH seed) const;
  RGB highlight(LCH seed) const;
  RGB fill(LCH seed, double target) const;
  static RGB on_fill(const Language& language, const Spec& spec, const RGB& fill);
  static LCH grey(const Language& language, std::string_view hex);
  static LCH on_wheel(const Language& language, LCH x);
  LCH seed_of(std::string_view name, const std::vector<Swatch>& named, double hue, std::string_view fallback) const;
  std::pair<bool, double> warm_factor() const;
  // The 40 app roles under their Material names, from the solved roles.
  ColourMap apps(const Palette& palette, const RGB& accent, const RGB& highlight, const RGB& danger,
                 const RGB& accentContainer) const;
};

// The "custom" highlight's colour at a hue: HSL at saturation 0.92 and
// lightness 0.58.
RGB custom_highlight(double hue);

// The one of 262, 160 and 85 farthest round the circle from `hue`.
double farthest_hue(double hue);

}  // namespace accel::kozra
