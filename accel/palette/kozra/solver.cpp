/*
 * Turns seed colours into finished ones: seed_of resolves a choice such as "theme" or "custom" to
 * a lightness, chroma and hue, and accent, highlight and fill hand that to solve with a contrast
 * test the result has to meet. on_fill runs last, since it picks the ink from a finished fill. The
 * solver's language, spec, ramp, surfaces, families and chroma factor steer these steps and must
 * be set before them. Comparisons are often written negated so that NaN counts as a failure.
 */
#include "accel/palette/kozra/solver.h"

#include <limits>

namespace accel::kozra {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<LCH> usable(std::string_view hex, double min_chroma) {
  const auto c = seed_lch(hex);
  if (!c || !(c->c >= min_chroma)) return std::nullopt;
  return c;
}

// An unreadable swatch becomes black, so callers always get a colour.
LCH swatch_lch(const Swatch& s) {
  const auto c = seed_lch(s.hex);
  return c ? *c : LCH{0, 0, 0};
}

// The "custom" accent's channel: HSL at saturation 0.7 and lightness 0.5.
double custom_accent_channel(double v) {
  // fmod keeps the sign of its argument, which is why seed_of adds 1 to each channel position
  // first. At x = 1/12 the ramp gives 0.35 + 0.15 = 0.5, and at 1/6 it meets the plateau of 0.85.
  const double x = std::fmod(v, 1.0);
  if (x < 0.16666666666666666) return x * 4.199999999999999 + 0.15000000000000002;
  if (x < 0.5) return 0.85;
  if (x < 0.6666666666666666) return ((0.6666666666666666 - x) * 0.7) * 6 + 0.15000000000000002;
  return 0.15000000000000002;
}

// An empty list passes, since there is nothing the colour has to be read on.
bool all_read(const RGB& c, const std::vector<RGB>& on, double target) {
  for (const RGB& s : on) {
    if (!(contrast(c, s) >= target)) return false;
  }
  return true;
}

template <std::size_t N>
bool all_read(const RGB& c, const std::array<RGB, N>& on, double target) {
  for (const RGB& s : on) {
    if (!(contrast(c, s) >= target)) return false;
  }
  return true;
}

}  // namespace

// Unlike std::min, this gives NaN if either side is NaN, and it prefers -0 to +0. cmax mirrors it
// and prefers +0.
double cmin(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

double cmax(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// NaN fails both tests and is returned as it came.
double clamp(double x, double lo, double hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// The short way round the circle, from 0 to 180: for 350 and 10 the difference is 340, so the
// distance is 20.
double hue_distance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

// The strict comparison keeps the earlier candidate on a tie. For hue 262 the distances are 0, 102
// and 177, so 85 is chosen.
double farthest_hue(double hue) {
  double best = 262, far = hue_distance(262, hue);
  for (double h : {160.0, 85.0}) {
    const double d = hue_distance(h, hue);
    if (d > far) {
      best = h;
      far = d;
    }
  }
  return best;
}

RGB tone_colour(double l, double hue, double chroma) {
  LCH x{l, cmin(chroma, max_chroma(l, hue)), hue};
  return x.rgb();
}

RGB reads_on(bool up, const std::vector<RGB>& on, double target, double hue, double chroma, double l0) {
  return solve(up, [&](const RGB& c) { return all_read(c, on, target); }, hue, chroma, l0);
}

std::array<RGB, 3> Ramp::all() const {
  LCH p = paper, h = high, t = highest;
  return {p.rgb(), h.rgb(), t.rgb()};
}

RGB Solver::accent(LCH seed) const {
  const bool up = spec.dark;
  // A nearly grey seed keeps its low chroma when families exist, so a grey palette isn't forced
  // into colour. Other seeds are brought into the range of the scheme.
  const double c = (seed.c < 0.03 && families) ? seed.c
                                               : cmax(spec.accentChroma.lower, cmin(seed.c, spec.accentChroma.upper));
  const auto ramps = ramp.all();
  RGB worst = ramps[0];
  double worst_y = luminance(worst);
  for (std::size_t i = 1; i < ramps.size(); ++i) {
    const double y = luminance(ramps[i]);
    // Finds the ramp step closest to the accent's side: the brightest in a dark scheme, the
    // darkest otherwise. It is the hardest one to read on.
    if (up ? y > worst_y : y <= worst_y) {
      worst = ramps[i];
      worst_y = y;
    }
  }
  auto holds = [&](const RGB& x) {
    if (!all_read(x, ramps, 4.5)) return false;
    if (!all_read(x, surfaces, 3.0)) return false;
    if (!up && !(contrast(x, language.onFillLight) >= 4.5)) return false;
    // A 15 percent tint of the accent over that step. The accent must still reach 3.5 on its own
    // tint.
    const RGB mix{worst.r * 0.85 + x.r * 0.15, worst.g * 0.85 + x.g * 0.15, worst.b * 0.85 + x.b * 0.15};
    return contrast(x, mix) >= 3.5;
  };
  if (!language.has_wheel()) return solve(up, holds, seed.h, c * chromaFactor, spec.accentL);
  // With a wheel the seed already has a chosen lightness, so the search starts there and the lower
  // chroma bound is not applied.
  return solve(up, holds, seed.h, chromaFactor * cmin(seed.c, spec.accentChroma.upper), seed.l);
}

RGB Solver::highlight(LCH seed) const {
  const bool up = spec.dark;
  double chroma, l0;
  if (seed.c < 0.03 && families) {
    chroma = seed.c * chromaFactor;
    l0 = spec.statusL;
  } else {
    const double s = spec.colourChroma;
    const double c1 = cmax(0.7 * s, cmin(seed.c, 1.15 * s));
    if (!language.fillsFromHighlight) {
      chroma = c1 * chromaFactor;
      l0 = spec.statusL;
    } else {
      // Takes the wider cap of 1.4. With s = 0.1, a factor of 1 and a seed chroma of 0.3, c1 is
      // 0.115 but the result is 0.14.
      chroma = cmax(c1 * chromaFactor, chromaFactor * cmin(seed.c, 1.4 * s));
      l0 = seed.l;
    }
  }
  // Yellow hues in a dark scheme start at 0.86 or lighter, but not if the seed brought a lightness
  // of its own that differs from statusL.
  if (l0 == spec.statusL && up && seed.h >= 85 && seed.h <= 125) l0 = std::max(l0, 0.86);
  return reads_on(up, surfaces, 3.0, seed.h, chroma, l0);
}

RGB Solver::fill(LCH seed, double target) const {
  const bool up = spec.dark;
  // The factor has a floor of 0.6, so low vibrance cannot wash fills out as far as it does
  // accents.
  double c = cmax(language.fillChroma.lower, cmin(seed.c, language.fillChroma.upper)) * cmax(chromaFactor, 0.6);
  const auto ramps = ramp.all();
  if (!language.fillsFromHighlight) {
    const double l0 = up ? language.fillLightness.dark : language.fillLightness.other;
    if (!up) c = cmin(c, 0.12);
    auto holds = [&](const RGB& x) {
      return all_read(x, ramps, target) && (up || contrast(x, language.onFillLight) >= 4.5);
    };
    return solve(up, holds, seed.h, c, l0);
  }
  // On this path the ramp limits are fixed and target plays no part. In return, one of the two
  // inks must reach 4.5 on the fill.
  const double t = up ? 3.0 : 1.5;
  LCH ink_at{language.onFillDark.lightness, language.onFillDark.chroma, seed.h};
  const RGB ink0 = ink_at.rgb();
  auto holds = [&](const RGB& x) {
    return all_read(x, ramps, t) && (contrast(language.onFillLight, x) >= 4.5 || contrast(ink0, x) >= 4.5);
  };
  return solve(up, holds, seed.h, c, seed.l);
}

RGB Solver::on_fill(const Language& language, const Spec& spec, const RGB& fill) {
  const LCH f = fill.lch();
  const auto& dark_ink = language.onFillDark;
  LCH at{dark_ink.lightness, dark_ink.chroma, f.h};
  RGB ink = at.rgb();
  if (language.isMaterial) ink = reads_on(false, {fill}, 4.5, f.h, cmin(dark_ink.chroma, f.c), dark_ink.lightness);
  const double light = contrast(language.onFillLight, fill);
  // Outside the dark scheme the light ink wins as soon as it reaches 4.5, even where the dark ink
  // would contrast more.
  if (!spec.dark && light >= 4.5) return language.onFillLight;
  return contrast(ink, fill) >= light ? ink : language.onFillLight;
}

LCH Solver::grey(const Language& language, std::string_view hex) {
  // Below a chroma of 0.008 the hue means little, so the neutral hue of the language is used
  // instead.
  if (const auto c = usable(hex, 0.008)) return {c->l, cmin(c->c, 0.02), c->h};
  return {0.5, 0, language.neutralHue};
}

// Moves a colour onto the curve through the wheel's stops, which must be listed by rising hue.
// Between stops the hue is kept, while lightness and chroma come from the curve and the seed's own
// are dropped.
LCH Solver::on_wheel(const Language& language, LCH x) {
  if (!language.has_wheel()) return x;
  const auto& w = *language.wheel;
  const std::size_t n = w.size();
  for (std::size_t i = 0; i < n; ++i) {
    const LCH& a = w[i];
    const LCH& b = w[(i + 1) % n];
    // Both angles are measured forward from a, so the span from the last stop to the first works
    // too: for stops at 350 and 30, hue 10 gives off 20 and span 40.
    const double off = std::fmod(x.h - a.h + 360, 360.0);
    const double span = std::fmod(b.h - a.h + 360, 360.0);
    if (!(off <= span)) continue;
    // Within 4 degrees of a stop the colour becomes that stop, hue included.
    if (off < 4) return a;
    if (span - off < 4) return b;
    const double t = off / span;
    // Smoothstep, flat at both stops: t = 0.25 gives 2.5 * 0.0625, about 0.156.
    const double s = (3 - (t + t)) * (t * t);
    const double l = (b.l - a.l) * s + a.l;
    const double c = (b.c - a.c) * s + a.c;
    return {l, cmin(c, max_chroma(l, x.h)), x.h};
  }
  return x;
}

LCH Solver::seed_of(std::string_view name, const std::vector<Swatch>& named, double hue,
                    std::string_view fallback) const {
  const bool wheel = language.has_wheel();
  for (const auto& s : named) {
    if (s.name == "design" && wheel) {
      // On a wheel, a "design" swatch takes precedence over the fallback the caller passed.
      fallback = "design";
      break;
    }
  }
  const Seeds& seeds = request.seeds;
  auto seed = [&](const std::string& hex) { return usable(hex, 0.03); };
  auto lifted = [&](const LCH& s) {
    const LCH w = on_wheel(language, s);
    // Without a wheel on_wheel changes nothing, so this simply lifts chroma to at least 0.12: 0.05
    // becomes 0.12 and 0.2 stays.
    return on_wheel(language, {w.l, cmax(w.c, 0.12), w.h});
  };
  if (name == "theme") {
    if (const auto p = seed(seeds.primary)) return on_wheel(language, *p);
  } else if (name == "wallpaper") {
    if (families && !families->empty()) return on_wheel(language, families->front());
    // Families that are present but empty mean no usable colour was found. Without a wheel the
    // result is a grey from the wallpaper, and with one the named swatches below decide.
    if (families) {
      if (!wheel) return grey(language, seeds.wallpaper);
    } else if (const auto w = seed(seeds.wallpaper)) {
      return on_wheel(language, *w);
    } else if (const auto p = seed(seeds.primary)) {
      return on_wheel(language, *p);
    }
  } else if (name == "custom") {
    // The second fmod brings negative hues into range: -30 becomes 330, then about 0.917 of a
    // turn.
    const double t = std::fmod(std::fmod(hue, 360.0) + 360, 360.0) / 360;
    const RGB c{custom_accent_channel((0.3333333333333333 + t) + 1), custom_accent_channel(t + 1),
                custom_accent_channel((t + (-0.3333333333333333)) + 1)};
    return on_wheel(language, c.lch());
  } else if (name == "themeHighlight") {
    if (const auto t = seed(seeds.tertiary)) return lifted(*t);
  } else if (name == "wallpaperHighlight" && !families) {
    for (const std::string* hex : {&seeds.secondary, &seeds.wallpaper, &seeds.primary}) {
      if (const auto s = seed(*hex)) return lifted(*s);
    }
  }
  // Reached by plain swatch names and by choices whose seeds were missing or too grey. The name
  // itself is tried first, then the fallback, then black.
  for (const auto& s : named) {
    if (s.name == name) return swatch_lch(s);
  }
  for (const auto& s : named) {
    if (s.name == fallback) return swatch_lch(s);
  }
  return {0, 0, 0};
}

std::pair<bool, double> Solver::warm_factor() const {
  if (!warmNeutrals) return {false, 0};
  std::optional<double> warmth;
  if (request.tune) {
    const auto it = request.tune->find(spec.name);
    // A tuned warmth is held to 0 to 100. Without one, the scheme's name gives 50 for ink, 20 for
    // dark and light, and 0 for others.
    if (it != request.tune->end() && it->second.warmth) warmth = clamp(*it->second.warmth, 0, 100);
  }
  if (!warmth) warmth = spec.name == "ink" ? 50 : (spec.name == "dark" || spec.name == "light") ? 20 : 0;
  const double w = (*warmth / 100) * clamp(chromaFactor, 0, 1);
  // A warmth of 38 with a chroma factor of 0.5 gives 0.19. At 0.01 or less the flag is false and
  // the neutrals count as not warmed.
  return {w > 0.01, w};
}

RGB custom_highlight(double hue) {
  const double h = std::fmod(std::fmod(hue, 360.0) + 360, 360.0) / 360;
  auto f = [](double v) {
    double x = std::fmod(v, 1.0);
    // The last channel is passed h - 1/3, which is negative for hues below 120, so it is wrapped
    // here. Hue 32 gives roughly 0.966, 0.606 and 0.194.
    if (x < 0) x += 1;
    if (x < 1.0 / 6) return 0.1936 + 4.6368 * x;
    if (x < 0.5) return 0.9664;
    if (x < 2.0 / 3) return 0.1936 + ((2.0 / 3 - x) * 0.7728) * 6;
    return 0.1936;
  };
  return {f(h + 1.0 / 3), f(h), f(h - 1.0 / 3)};
}

}  // namespace accel::kozra
