/*
 * Works out the background colour of a scheme in OKLCH. paper_of picks the rule of the language
 * family, has the tone shift and bound the lightness, and finally lets warm() change chroma and
 * hue. Warmth leaves the lightness alone, so the bounds set by tone_rule still hold in the result.
 * paper() applies the tone itself; the olvena and material rules do not, so paper_of does it for
 * them.
 */
#include "accel/palette/kozra/paper.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "accel/palette/kozra/solver.h"
#include "base/output.h"

namespace accel::kozra {

namespace {

constexpr double kPi = 3.14159265358979323846264338327950288;

// A seed with chroma below 0.02 is too grey to lend a meaningful hue and counts as missing. The
// negated comparison also turns away NaN.
std::optional<LCH> usable(std::string_view hex) {
  const auto c = seed_lch(hex);
  if (!c || !(c->c >= 0.02)) return std::nullopt;
  return c;
}

// The pointer refers into the request's map and is valid only while that map keeps the entry.
const Tune* tune_of(const Request& r, const Spec& spec) {
  if (!r.tune) return nullptr;
  const auto it = r.tune->find(spec.name);
  return it == r.tune->end() ? nullptr : &it->second;
}

LCH from_seed(const Spec& spec, const LCH& s) { return {spec.paperL, std::min(0.3 * s.c, spec.paperC), s.h}; }

// The bounds apply even at tone 0: a dark paper of lightness 0.35 comes down to 0.3. At tone -50 a
// light paper of 0.95 would fall to 0.80 and is held at 0.89, or at 0.83 for ink.
LCH tone_rule(const Spec& spec, LCH p, double tone, double dark_floor) {
  const double t = tone / 100;
  if (spec.dark) {
    p.l = clamp(t * 0.4 + p.l, dark_floor, 0.3);
  } else {
    const double floor = spec.name == "ink" ? 0.83 : spec.name == "light" ? 0.89 : 0;
    p.l = std::max(floor, std::min(1.0, t * 0.3 + p.l));
  }
  return p;
}

LCH fallback(const Spec& spec) {
  const LCH* g = spec.paper("graphite");
  return g ? *g : LCH{0, 0, 0};
}

// The a and b of the warmest paper, and the warmth at which a paper stays as it is, which is also
// the default.
struct Warm {
  double a, b, neutral;
};

// The targets all lie at hue 80, with chroma 0.05 for ink, 0.024 for dark and 0.045 for light.
// Other scheme names get no warming.
std::optional<Warm> warm_target(std::string_view scheme) {
  if (scheme == "ink") return Warm{0.008682408883346522, 0.04924038765061041, 50};
  if (scheme == "dark") return Warm{0.00416755626400633, 0.023635386072292996, 20};
  if (scheme == "light") return Warm{0.007814167995011868, 0.04431634888554936, 20};
  return std::nullopt;
}

LCH warm(const Spec& spec, const Tune* tune, LCH p) {
  const auto target = warm_target(spec.name);
  if (!target) return p;
  const double warmth = tune && tune->warmth ? *tune->warmth : target->neutral;
  const double w = clamp(warmth, 0, 100);
  const double n = target->neutral;
  const double hr = (p.h * kPi) / 180;
  double a = p.c * ok::cos(hr), b = p.c * ok::sin(hr);
  if (w < n) {
    // For ink, n is 50, so warmth 25 gives k = 0.5 and halves the chroma; warmth 0 leaves a pure
    // grey.
    const double k = 1 - (n - w) / n;
    a = a * k;
    b = b * k;
  } else {
    // For ink, warmth 75 gives f = 0.5, halfway to the target. Mixing a and b avoids the jump of
    // hue angles at 360.
    const double f = (w - n) / (100 - n);
    a += f * (target->a - a);
    b += f * (target->b - b);
  }
  const double c = ok::hypot(a, b);
  double h = p.h;
  // Near zero chroma the angle is only rounding noise, so the old hue is kept. Adding 360 first
  // turns -90 into 270.
  if (c > 1e-6) h = std::fmod(((ok::atan2(b, a) * 180) / kPi) + 360, 360.0);
  return {p.l, c, h};
}

LCH olvena_paper(const Spec& spec, std::string_view name, const Seeds& seeds) {
  if (const LCH* named = spec.paper(name)) return *named;
  if (name == "theme" || name == "wallpaper") {
    // The seed named by the paper comes first, then the primary, then the black paper below.
    if (const auto s = usable(name == "theme" ? seeds.background : seeds.wallpaper)) return from_seed(spec, *s);
    if (const auto p = usable(seeds.primary)) return from_seed(spec, *p);
  }
  const LCH* black = spec.paper("black");
  return black ? *black : LCH{0, 0, 0};
}

LCH material_paper(const Language& language, const Spec& spec, std::string_view name, const Seeds& seeds) {
  if (language.kind.variant < 0 || language.kind.variant > 4) {
    (void)base::write_to(stderr,
                         fmt::format("internal error: material variant index {} out of range\n", language.kind.variant));
    std::abort();
  }
  double u = 250;
  if (const auto w = usable(seeds.wallpaper)) {
    u = w->h;
  } else if (const auto p = usable(seeds.primary)) {
    u = p->h;
  }
  LCH p{spec.paperL, spec.paperC, u};
  if (name == "black") {
    if (spec.dark) {
      p.l = 0;
    } else {
      p.c = p.c * 0.6;
    }
  } else if (name == "theme") {
    // A grey background is accepted here, so seed_lch is used instead of usable; only its
    // lightness has to suit the scheme.
    const auto bg = seed_lch(seeds.background);
    if (bg && (spec.dark ? bg->l < 0.36 : bg->l > 0.8)) {
      p.c = std::min(bg->c, 0.06);
      p.h = bg->h;
      p.l = spec.dark ? bg->l : std::max(bg->l, p.l - 0.05);
    }
  } else if (name == "graphite") {
    p.c = p.c * 0.35;
    if (!spec.dark) p.l = p.l - 0.033;
  } else if (name == "midnight") {
    p = spec.dark ? LCH{0.187, 0.03, 262} : LCH{p.l - 0.012, 0.016, 245};
  }
  return p;
}

}  // namespace

LCH paper(const Spec& spec, std::string_view name, const Seeds& seeds, double tone) {
  std::optional<LCH> p;
  // True when the primary seed should be tried next. An unknown name returns false and goes
  // straight to the graphite fallback.
  const bool primary_rule = [&] {
    if (name == "theme") {
      if (const auto bg = seed_lch(seeds.background)) {
        if (spec.dark && bg->l < 0.36) {
          p = LCH{bg->l, std::min(bg->c, 0.05), bg->h};
        } else if (!spec.dark && bg->l > 0.8) {
          p = spec.name == "ink" ? LCH{clamp(bg->l, 0.86, 0.92), std::min(bg->c, 0.04), bg->h}
                                 : LCH{std::max(bg->l, 0.93), std::min(bg->c, 0.03), bg->h};
        }
      }
      return !p;
    }
    if (name == "wallpaper") {
      if (const auto w = usable(seeds.wallpaper)) p = from_seed(spec, *w);
      return !p;
    }
    if (const LCH* named = spec.paper(name)) p = *named;
    return false;
  }();
  if (primary_rule) {
    if (const auto s = usable(seeds.primary)) p = from_seed(spec, *s);
  }
  return tone_rule(spec, p ? *p : fallback(spec), tone, 0);
}

LCH paper_of(const Language& language, const Spec& spec, std::string_view name, const Request& request) {
  const Tune* tune = tune_of(request, spec);
  const double tone = tune ? tune->tone : 0;
  LCH p;
  switch (language.kind.family) {
    case LanguageKind::kozra:
      p = paper(spec, name, request.seeds, tone);
      break;
    case LanguageKind::nexil:
      p = paper(spec, name, request.seeds, tone);
      if (name == "wallpaper") {
        // Replaces the 0.3 share taken in from_seed: a seed chroma of 0.08 gives 0.036 instead of
        // 0.024. The tone rule changes only lightness, so doing this afterwards is fine.
        if (const auto w = usable(request.seeds.wallpaper)) p.c = std::min(0.45 * w->c, spec.paperC);
      }
      break;
    case LanguageKind::olvena:
      p = tone_rule(spec, olvena_paper(spec, name, request.seeds), tone, 0.1);
      break;
    case LanguageKind::material:
      p = tone_rule(spec, material_paper(language, spec, name, request.seeds), tone, 0);
      break;
  }
  return warm(spec, tune, p);
}

}  // namespace accel::kozra
