/*
 * Builds the six palettes of a scheme from a source colour and a variant, then turns roles into
 * tones and colours. Scheme::create picks the 2025 or the 2021 palette rules, and the same flag
 * later selects the tone rules and the way a colour is solved. A tone starts as the role's base
 * tone and is moved by its pair, its contrast curve and its backgrounds, whose own tones are
 * resolved first by recursion. The resolver remembers finished tones, so roles that share a
 * background reuse it.
 */
#include "accel/palette/scheme/scheme.h"

#include <algorithm>
#include <cmath>

#include "accel/palette/colour/contrast.h"
#include "accel/palette/colour/dislike.h"
#include "accel/palette/colour/solve.h"
#include "accel/palette/colour/temperature.h"
#include "accel/palette/scheme/internal/tone_resolver.h"
#include "accel/palette/scheme/roles.h"

namespace accel::scheme {

using colour::Hct;
using colour::Palette;
using colour::Temperature;
using colour::darker;
using colour::fix_if_disliked;
using colour::foreground_tone;
using colour::lighter;
using colour::ratio_of_tones;
using colour::round_half_even;
using colour::sanitize_degrees;

namespace {

// Both ranges include the lower end and exclude the upper one: 105 is yellow, 125 is not.
bool is_yellow(double hue) { return hue >= 105 && hue < 125; }
bool is_blue(double hue) { return hue >= 250 && hue < 270; }

// A hue table: breakpoints b0 < ... < bn and one value per range.
template <std::size_t N>
struct HueTable {
  // Breakpoints must rise from 0 to 360 so that a reduced hue finds a range. Missing values would
  // compile and become 0, so count them when a row changes.
  std::array<double, N> breakpoints;
  std::array<double, N - 1> values;
};

constexpr HueTable<8> kNT{{0, 38, 105, 161, 204, 278, 333, 360}, {-32, 26, 10, -39, 24, -15, -32}};
constexpr HueTable<6> kTST{{0, 20, 71, 161, 333, 360}, {-40, 48, -32, 40, -32}};
constexpr HueTable<6> kVIB{{0, 38, 105, 140, 333, 360}, {-14, 10, -14, 10, -14}};
constexpr HueTable<9> kVT{{0, 38, 71, 105, 140, 161, 253, 333, 360}, {-72, 35, 24, -24, 62, 50, 62, -72}};
constexpr HueTable<9> kEXS{{0, 105, 140, 204, 253, 278, 300, 333, 360}, {-160, 155, -100, 96, -96, -156, -165, -160}};
constexpr HueTable<9> kET{{0, 105, 140, 204, 253, 278, 300, 333, 360}, {-165, 160, -105, 101, -101, -160, -170, -165}};
constexpr HueTable<7> kEXN{{0, 71, 124, 253, 278, 300, 360}, {10, 0, 10, 0, 10, 0}};
// Unlike the tables above, this one holds final hues and not offsets, so it is read with piecewise
// and never with rotate. A source hue of 282 gives an error hue of 12.
constexpr HueTable<9> kERR{{0, 3, 13, 23, 33, 43, 153, 273, 360}, {12, 22, 32, 12, 22, 32, 22, 12}};

// The value of the range holding the hue, reduced mod 360; the hue itself
// when none does (only for exactly 360).
template <std::size_t N>
double piecewise(double hue, const HueTable<N>& table) {
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (table.breakpoints[i] <= hue && hue < table.breakpoints[i + 1]) return sanitize_degrees(table.values[i]);
  return hue;
}

// With kNT, hue 282 lies between 278 and 333, where the offset is -15. It is read as 345, and 282
// + 345 = 627 wraps to 267.
template <std::size_t N>
double rotate(double hue, const HueTable<N>& table) { return sanitize_degrees(hue + piecewise(hue, table)); }

Palette tonal(double hue, double chroma) { return Palette::from_hue_and_chroma(hue, chroma); }

void build_2025(Scheme& s) {
  const double h = s.source.hue;
  const bool dark = s.is_dark;
  // Table values come back already reduced, so the outer call matters just for a hue of exactly
  // 360, which piecewise returns unchanged.
  const double e = sanitize_degrees(piecewise(h, kERR));
  switch (s.variant) {
    case Variant::Neutral:
      s.primary = tonal(h, is_blue(h) ? 12 : 8);
      s.secondary = tonal(h, is_blue(h) ? 6 : 4);
      s.tertiary = tonal(rotate(h, kNT), 20);
      s.neutral = tonal(h, 1.4);
      s.neutral_variant = tonal(h, 1.4 * 2.2);
      s.error = tonal(e, 50);
      break;
    case Variant::Vibrant: {
      double rotated = rotate(h, kVIB);
      s.primary = tonal(h, 74);
      s.secondary = tonal(rotated, 56);
      s.tertiary = tonal(rotate(h, kVT), 56);
      s.neutral = tonal(rotated, 28);
      s.neutral_variant = tonal(rotated, 28 * 1.29);
      s.error = tonal(e, 80);
      break;
    }
    case Variant::Expressive: {
      // Yellow is judged on the rotated neutral hue, not on the source. Sources from 105 up to 124
      // stay yellow, while 124 itself moves by 10 to 134 and does not.
      double n = rotate(h, kEXN);
      double c = dark ? (is_yellow(n) ? 6 : 14) : 18;
      s.primary = tonal(h, dark ? 36 : 48);
      s.secondary = tonal(rotate(h, kEXS), dark ? 16 : 24);
      s.tertiary = tonal(rotate(h, kET), 48);
      s.neutral = tonal(n, c);
      // The factor is lower for yellow: in dark mode the neutral variant gets 6 x 1.6 = 9.6,
      // against 14 x 2.3 = 32.2 for other hues.
      s.neutral_variant = tonal(n, c * (is_yellow(n) ? 1.6 : 2.3));
      s.error = tonal(e, 64);
      break;
    }
    default:  // tonal spot
      s.primary = tonal(h, dark ? 26 : 32);
      s.secondary = tonal(h, 16);
      s.tertiary = tonal(rotate(h, kTST), 28);
      s.neutral = tonal(h, 5);
      s.neutral_variant = tonal(h, 5 * 1.7);
      s.error = tonal(e, 60);
      break;
  }
}

void build_2021(Scheme& s) {
  const double h = s.source.hue;
  const double c = s.source.chroma;
  // The error palette is the same for all 2021 variants and ignores the source, so even a
  // monochrome scheme has a coloured error.
  s.error = tonal(25, 84);
  switch (s.variant) {
    case Variant::Monochrome:
      s.primary = s.secondary = s.tertiary = s.neutral = s.neutral_variant = tonal(h, 0);
      break;
    case Variant::Fidelity:
    case Variant::Content: {
      s.primary = tonal(h, c);
      // The two terms meet at chroma 64. Above it the subtraction wins (80 gives 48), and below it
      // the half does (40 gives 20), which also keeps the result from going negative.
      s.secondary = tonal(h, std::max(c - 32.0, c * 0.5));
      Temperature temperature(s.source);
      Hct third = s.variant == Variant::Fidelity ? temperature.complement() : temperature.analogous()[2];
      // The colour is corrected before the palette is made from it, so the whole tertiary palette
      // follows the corrected colour.
      s.tertiary = Palette::from_hct(fix_if_disliked(third));
      s.neutral = tonal(h, c * 0.125);
      s.neutral_variant = tonal(h, c * 0.125 + 4.0);
      break;
    }
    case Variant::Rainbow:
      s.primary = tonal(h, 48);
      s.secondary = tonal(h, 16);
      s.tertiary = tonal(sanitize_degrees(60 + h), 24);
      s.neutral = tonal(h, 0);
      s.neutral_variant = tonal(h, 0);
      break;
    default:  // fruit salad
      // The difference is negative for hues below 50 and has to be wrapped: 20 becomes -30, then
      // 330.
      s.primary = tonal(sanitize_degrees(h - 50), 48);
      s.secondary = tonal(sanitize_degrees(h - 50), 36);
      s.tertiary = tonal(h, 36);
      s.neutral = tonal(h, 10);
      s.neutral_variant = tonal(h, 16);
      break;
  }
}

bool is_fixed_dim(Role r) {
  return r == Role::PrimaryFixedDim || r == Role::SecondaryFixedDim || r == Role::TertiaryFixedDim;
}

}  // namespace

Scheme Scheme::create(const Hct& source, Variant variant, bool is_dark) {
  Scheme s;
  s.source = source;
  s.variant = variant;
  s.is_dark = is_dark;
  // The level may be changed on the finished scheme, since it is read when tones are resolved.
  // Source, variant and is_dark have already shaped the palettes, so changing those fields later
  // leaves the palettes as they were.
  s.contrast_level = 0.0;
  auto v = static_cast<int>(variant);
  // Depends on the numeric order of Variant: values 1 to 4 use the 2025 rules. A variant inserted
  // among them would change which rules its neighbours follow.
  s.spec_2025 = v >= 1 && v <= 4;
  if (s.spec_2025)
    build_2025(s);
  else
    build_2021(s);
  return s;
}

// Returns a reference to a member, valid as long as the scheme is. Index 5 is the error palette,
// as is any other value outside 0 to 4.
const Palette& Scheme::palette(std::uint8_t index) const {
  switch (index) {
    case 0: return primary;
    case 1: return secondary;
    case 2: return tertiary;
    case 3: return neutral;
    case 4: return neutral_variant;
    default: return error;
  }
}

namespace detail {

// Resolving a role may call back here for its background or partner. A role is marked known after
// its tone is computed, so definitions that lead back to the same role would recurse without end.
// A remembered tone is not computed again if the scheme changes.
double ToneResolver::tone(Role role) {
  auto i = static_cast<std::size_t>(role);
  if (known_[i]) return tones_[i];
  RoleMeta meta = meta_of(role, scheme_);
  double t = scheme_.spec_2025 ? resolve_2025(role, meta) : resolve_2021(role, meta);
  tones_[i] = t;
  known_[i] = true;
  return t;
}

// Keeps t if it reaches the ratio against both backgrounds, otherwise picks a tone beyond them:
// lighter than the lighter one or darker than the darker one. With backgrounds 90 and 80 and a
// ratio of 4.5, no lighter tone exists, so the result is a dark one near 35.
double ToneResolver::dual_background(double t, Role bg1, std::optional<Role> bg2, double ratio) {
  if (!bg2) return t;
  double t1 = tone(bg1);
  double t2 = tone(*bg2);
  double upper = std::max(t1, t2);
  double lower = std::min(t1, t2);
  if (ratio_of_tones(upper, t) >= ratio && ratio_of_tones(lower, t) >= ratio) return t;
  double light = lighter(upper, ratio);
  double dark = darker(lower, ratio);
  // One background below 60 is enough to prefer the light side, with white as the fallback when
  // the ratio is out of reach.
  if (round_half_even(t1) < 60 || round_half_even(t2) < 60) return light < 0 ? 100.0 : light;
  bool has_light = light != -1, has_dark = dark != -1;
  // If just one side can reach the ratio, that side is taken. If both can, the dark one wins, and
  // if neither can, black is used.
  if (has_light != has_dark) return has_light ? light : dark;
  return dark < 0 ? 0.0 : dark;
}

double ToneResolver::resolve_2025(Role role, const RoleMeta& meta) {
  const double level = scheme_.contrast_level;
  // Moves a background tone out of the span between 49 and 65: 56 becomes 49, and 57 becomes 65.
  // Dim fixed roles and foregrounds pass through unchanged.
  auto keep_off_middle = [&](double t) {
    if (!meta.is_background || is_fixed_dim(role)) return t;
    return t >= 57 ? std::clamp(t, 65.0, 100.0) : std::clamp(t, 0.0, 49.0);
  };
  if (!meta.pair) {
    double t = raw(role);
    if (!meta.background || !meta.curve) return t;
    double b = tone(*meta.background);
    double r = meta.curve->get(level);
    // The base tone is kept when it already has enough contrast. Below level 0 it is always
    // recomputed, because otherwise a base tone with more contrast than asked for would never come
    // down.
    if (level < 0 || ratio_of_tones(b, t) < r) t = foreground_tone(b, r);
    t = keep_off_middle(t);
    return dual_background(t, *meta.background, meta.second_background, r);
  }
  const TonePair& pair = *meta.pair;
  // The signed delta says how far role_a lies above role_b. RelativeLighter turns negative in dark
  // mode, so a delta of 5 puts role_a at least 5 below role_b there, or exactly 5 for an Exact
  // pair.
  bool negative = pair.polarity == Polarity::Darker || (pair.polarity == Polarity::RelativeLighter && scheme_.is_dark);
  double delta = negative ? -pair.delta : pair.delta;
  double self, ref, rel;
  if (role == pair.role_a) {
    self = raw(pair.role_a);
    // The partner is taken fully resolved and stays fixed while this role moves. Its own
    // definition must therefore not pair it back to this role.
    ref = tone(pair.role_b);
    rel = delta;
  } else {
    self = raw(pair.role_b);
    ref = tone(pair.role_a);
    rel = -delta;
  }
  if (pair.constraint == DeltaConstraint::Exact) {
    // An exact pair ignores the role's own base tone.
    self = std::clamp(ref + rel, 0.0, 100.0);
  } else if (rel > 0) {
    // Here the distance is a minimum: with a partner at 40 and a distance of 5, 42 rises to 45 but
    // 60 stays.
    if (self < ref + rel)
      self = ref + rel;
    else if (self > 100)
      self = 100;
  } else {
    if (self < 0)
      self = 0;
    else if (self > ref + rel)
      self = ref + rel;
  }
  // Contrast is applied after the distance and has the last word, so the final tone may break the
  // pair's delta.
  if (meta.background && meta.curve) {
    double b = tone(*meta.background);
    double r = meta.curve->get(level);
    if (level < 0 || ratio_of_tones(b, self) < r) self = foreground_tone(b, r);
  }
  return keep_off_middle(self);
}

// Computes both tones of a pair from their base tones and returns the one asked for. The partner
// is not read through tone(), so two roles may name each other in the same pair without endless
// recursion.
double ToneResolver::resolve_2021(Role role, const RoleMeta& meta) {
  const double level = scheme_.contrast_level;
  const bool dark = scheme_.is_dark;
  if (!meta.pair) {
    double t = raw(role);
    if (!meta.background || !meta.curve) return t;
    double b = tone(*meta.background);
    double r = meta.curve->get(level);
    if (ratio_of_tones(b, t) < r) t = foreground_tone(b, r);
    if (level < 0) t = foreground_tone(b, r);
    // Backgrounds avoid tones from 50 up to 60. They go to 49 if that still reaches the ratio,
    // otherwise to 60.
    if (meta.is_background && t >= 50 && t < 60) t = ratio_of_tones(49, b) >= r ? 49 : 60;
    return dual_background(t, *meta.background, meta.second_background, r);
  }
  const TonePair& pair = *meta.pair;
  // The nearer role is the one closer to the surface: the lighter of the two in light mode, the
  // darker in dark mode. The farther one then lies in the direction of dir.
  bool a_nearer = pair.polarity == Polarity::Nearer || (pair.polarity == Polarity::Lighter && !dark) ||
                  (pair.polarity == Polarity::Darker && dark);
  Role nearer = a_nearer ? pair.role_a : pair.role_b;
  Role farther = a_nearer ? pair.role_b : pair.role_a;
  const double delta = pair.delta;
  const double dir = dark ? 1.0 : -1.0;
  double n_tone = raw(nearer);
  double f_tone = raw(farther);
  // Each role of the pair is measured with its own curve, but against the background of the role
  // asked for.
  RoleMeta n_meta = meta_of(nearer, scheme_);
  RoleMeta f_meta = meta_of(farther, scheme_);
  if (meta.background && n_meta.curve && f_meta.curve) {
    double b = tone(*meta.background);
    double rn = n_meta.curve->get(level);
    double rf = f_meta.curve->get(level);
    if (ratio_of_tones(b, n_tone) < rn) n_tone = foreground_tone(b, rn);
    if (ratio_of_tones(b, f_tone) < rf) f_tone = foreground_tone(b, rf);
    if (level < 0) {
      n_tone = foreground_tone(b, rn);
      f_tone = foreground_tone(b, rf);
    }
  }
  // The farther role gives way first: in light mode with delta 10, tones 90 and 85 become 90 and
  // 80. The nearer one moves just when the farther one hits the end of the scale: from 5 the other
  // stops at 0, so 5 becomes 10.
  if ((f_tone - n_tone) * dir < delta) {
    f_tone = std::clamp(n_tone + delta * dir, 0.0, 100.0);
    if ((f_tone - n_tone) * dir < delta) n_tone = std::clamp(f_tone - delta * dir, 0.0, 100.0);
  }
  auto move_both = [&] {
    if (dark) {
      n_tone = 60;
      f_tone = std::max(f_tone, 60 + delta);
    } else {
      n_tone = 49;
      f_tone = std::min(f_tone, 49 - delta);
    }
  };
  // Moving the nearer tone alone could shrink the gap, so both move and the delta is kept.
  if (n_tone >= 50 && n_tone < 60) {
    move_both();
  } else if (f_tone >= 50 && f_tone < 60) {
    if (pair.stay_together)
      move_both();
    else
      f_tone = dark ? 60 : 49;
  }
  return role == nearer ? n_tone : f_tone;
}

}  // namespace detail

// Starts with empty caches on every call. To read many roles of one scheme, all_tones shares the
// work.
double get_tone(Role role, const Scheme& scheme) {
  detail::SearchCache searches;
  return detail::ToneResolver(scheme, searches).tone(role);
}

namespace {

Hct color_at(Role role, const Scheme& scheme, double tone) {
  RoleMeta meta = meta_of(role, scheme);
  const Palette& p = scheme.palette(meta.palette);
  // Only the 2025 rules apply the role's chroma multiplier: chroma 5 with a factor of 1.7 is
  // solved at 8.5. The 2021 path uses the palette's chroma as it is.
  if (scheme.spec_2025) return colour::solve(p.hue, p.chroma * meta.chroma_multiplier, tone);
  return Palette::get_hct(p.hue, p.chroma, tone);
}

}  // namespace

Hct role_color(Role role, const Scheme& scheme) { return color_at(role, scheme, get_tone(role, scheme)); }

std::array<double, kRoleCount> all_tones(const Scheme& scheme) {
  detail::SearchCache searches;
  detail::ToneResolver resolver(scheme, searches);
  std::array<double, kRoleCount> tones;
  // The order of the loop does not matter, since a role that needs a later one resolves it on
  // demand and the loop then finds it remembered.
  for (int i = 0; i < kRoleCount; ++i) tones[i] = resolver.tone(static_cast<Role>(i));
  return tones;
}

std::array<Hct, kRoleCount> all_colors(const Scheme& scheme) {
  auto tones = all_tones(scheme);
  std::array<Hct, kRoleCount> colors;
  for (int i = 0; i < kRoleCount; ++i) colors[i] = color_at(static_cast<Role>(i), scheme, tones[i]);
  return colors;
}

}  // namespace accel::scheme
