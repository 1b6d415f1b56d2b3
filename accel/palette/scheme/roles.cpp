/*
 * Works out two things for a role of a scheme: the metadata that steers its tone (palette,
 * background, contrast curve, tone pair, chroma multiplier) and the raw tone it starts from. Both
 * meta_of and ToneResolver::raw first take out the roles that the two specs share, then branch on
 * spec_2025. Raw 2025 tones call back into tone() for backgrounds and fixed roles, so backgrounds
 * must not form a cycle; the surfaces end the recursion because their raw tones are constants. The
 * resolver's chroma searches go through a SearchCache, while the free functions near the end run
 * them uncached.
 */
#include "accel/palette/scheme/roles.h"

#include <algorithm>
#include <cmath>

#include "accel/palette/colour/dislike.h"
#include "accel/palette/colour/palette.h"
#include "accel/palette/colour/solve.h"
#include "accel/palette/scheme/internal/tone_resolver.h"
#include "accel/palette/scheme/scheme.h"

namespace accel::scheme {

using colour::Curve;
using colour::Hct;
using colour::Palette;
using colour::fix_if_disliked;
using colour::foreground_tone;
using colour::round_half_even;

namespace {

// Both hue ranges are half-open: 105 is yellow, 125 is not. They pick lighter surfaces, other
// multipliers and tighter tone caps further down.
bool is_yellow(double hue) { return hue >= 105 && hue < 125; }
bool is_cyan(double hue) { return hue >= 170 && hue < 207; }

// The roles of each accent (primary, secondary, tertiary, error) come in the
// same shapes; the role list keeps each accent's roles together.
enum class Kind : std::uint8_t { None, Main, Dim, On, Container, OnContainer, Fixed, FixedDim, OnFixed, OnFixedVariant };

// The default, Kind::None, marks a role outside the accent blocks; its accent of 0 then carries no
// meaning.
struct Shape {
  Kind kind = Kind::None;
  int accent = 0;  // 0 primary, 1 secondary, 2 tertiary, 3 error
};

// Number of the Main role of each accent. These must follow the enum's values, as shape_of and
// accent_role add to and subtract from them.
constexpr int kAccentBase[4] = {20, 30, 39, 48};
// Palette numbers follow the order of the key colour roles, so error is 5: 3 and 4 are the neutral
// and neutral variant palettes.
constexpr std::uint8_t kAccentPalette[4] = {0, 1, 2, 5};

// Splits a role number into its accent and its place in that accent's block. OnPrimaryFixed is 28:
// offset 8 from base 20, less one for inversePrimary, gives 7, which is Kind::OnFixed.
Shape shape_of(Role role) {
  int i = static_cast<int>(role);
  // The upper bound keeps out the key colours from 53 on; without it, 58 would give offset 10 in
  // the error block, past the nine kinds.
  if (i < 20 || i > 52 || role == Role::InversePrimary) return {};
  int accent = i >= 48 ? 3 : i >= 39 ? 2 : i >= 30 ? 1 : 0;
  int offset = i - kAccentBase[accent];
  if (accent == 0 && offset > 5) --offset;  // inversePrimary sits inside the primary block
  static constexpr Kind kKinds[] = {Kind::Main,  Kind::Dim,      Kind::On,      Kind::Container,     Kind::OnContainer,
                                    Kind::Fixed, Kind::FixedDim, Kind::OnFixed, Kind::OnFixedVariant};
  return {kKinds[offset], accent};
}

// The inverse of shape_of. The error block holds only the first five kinds, so Fixed for accent 3
// would land on a key colour (48 + 5 = 53). Callers ask for the fixed kinds only when the role
// they started from is itself a fixed kind, which no error role is.
Role accent_role(int accent, Kind kind) {
  int offset = 0;
  switch (kind) {
    case Kind::Main: offset = 0; break;
    case Kind::Dim: offset = 1; break;
    case Kind::On: offset = 2; break;
    case Kind::Container: offset = 3; break;
    case Kind::OnContainer: offset = 4; break;
    case Kind::Fixed: offset = 5; break;
    case Kind::FixedDim: offset = 6; break;
    case Kind::OnFixed: offset = 7; break;
    case Kind::OnFixedVariant: offset = 8; break;
    case Kind::None: break;
  }
  // Steps over inversePrimary at 25: PrimaryFixed is 20 + 5 + 1 = 26.
  if (accent == 0 && offset >= 5) ++offset;
  return static_cast<Role>(kAccentBase[accent] + offset);
}

// The surface nearest in tone to the text drawn on it: the lightest one in a dark scheme, the
// darkest in a light one. A contrast reached here is at least as high on the other surfaces, so
// most foreground roles are measured against it.
Role highest_surface(const Scheme& s) { return s.is_dark ? Role::SurfaceBright : Role::SurfaceDim; }

RoleMeta plain(std::uint8_t palette) {
  RoleMeta m;
  m.palette = palette;
  return m;
}

RoleMeta background_role(std::uint8_t palette) {
  RoleMeta m;
  m.palette = palette;
  m.is_background = true;
  return m;
}

// Sets no background flag, pair or second background; accents that are drawn on as well add those
// afterwards.
RoleMeta measured(std::uint8_t palette, Role background, Curve curve) {
  RoleMeta m;
  m.palette = palette;
  m.background = background;
  m.curve = curve;
  return m;
}

// Multipliers of the 2025 surfaces by variant: neutral, tonal spot,
// vibrant, expressive with a yellow neutral hue, other expressive.
double surface_multiplier(const Scheme& s, double neutral, double tonal_spot, double vibrant, double yellow,
                          double expressive) {
  // Variants without a case get 1.0, whatever numbers the caller passes.
  switch (s.variant) {
    case Variant::Neutral: return neutral;
    case Variant::TonalSpot: return tonal_spot;
    case Variant::Vibrant: return vibrant;
    case Variant::Expressive: return is_yellow(s.neutral.hue) ? yellow : expressive;
    default: return 1.0;
  }
}

// Serves both specs, because meta_of sends dim roles here before it looks at spec_2025. Dims are
// measured against SurfaceContainerHigh, not highest_surface, and each is paired with the Main
// role of its own accent.
RoleMeta meta_2025_dim(Role role) {
  Shape sh = shape_of(role);
  RoleMeta m = measured(kAccentPalette[sh.accent], Role::SurfaceContainerHigh, Curve{4.5, 4.5, 7, 11});
  m.is_background = true;
  m.pair = TonePair{role, accent_role(sh.accent, Kind::Main), 5, Polarity::Darker, true, DeltaConstraint::Farther};
  return m;
}

// Surfaces and inverse roles are listed one by one; the accents go through shape_of, so the same
// rules serve primary, secondary, tertiary and error. The four numbers of each curve are contrast
// ratios for rising contrast levels.
RoleMeta meta_2021(Role role, const Scheme& s) {
  const Role h = highest_surface(s);
  switch (role) {
    case Role::Background:
    case Role::Surface:
    case Role::SurfaceDim:
    case Role::SurfaceBright:
    case Role::SurfaceContainerLowest:
    case Role::SurfaceContainerLow:
    case Role::SurfaceContainer:
    case Role::SurfaceContainerHigh:
    case Role::SurfaceContainerHighest:
    case Role::InverseSurface: return background_role(3);
    case Role::SurfaceVariant: return background_role(4);
    case Role::OnBackground: return measured(3, Role::Background, Curve{3, 3, 4.5, 7});
    case Role::OnSurface: return measured(3, h, Curve{4.5, 7, 11, 21});
    case Role::OnSurfaceVariant: return measured(4, h, Curve{3, 4.5, 7, 11});
    case Role::Outline: return measured(4, h, Curve{1.5, 3, 4.5, 7});
    case Role::OutlineVariant: return measured(4, h, Curve{1, 1, 3, 4.5});
    case Role::InverseOnSurface: return measured(3, Role::InverseSurface, Curve{4.5, 7, 11, 21});
    case Role::SurfaceTint: return background_role(0);
    case Role::InversePrimary: return measured(0, Role::InverseSurface, Curve{3, 4.5, 7, 7});
    default: break;
  }
  Shape sh = shape_of(role);
  const std::uint8_t pal = kAccentPalette[sh.accent];
  const Role main = accent_role(sh.accent, Kind::Main);
  const Role container = accent_role(sh.accent, Kind::Container);
  // Main and Container both carry this same pair, so whichever of the two is resolved first works
  // from the same order and distance. Giving them different pairs could make the two tones
  // disagree.
  const TonePair container_pair{container, main, 10, Polarity::Nearer, false, DeltaConstraint::Exact};
  RoleMeta m;
  switch (sh.kind) {
    case Kind::Main:
      m = measured(pal, h, Curve{3, 4.5, 7, 7});
      m.is_background = true;
      m.pair = container_pair;
      return m;
    case Kind::On: return measured(pal, main, Curve{4.5, 7, 11, 21});
    case Kind::Container:
      m = measured(pal, h, Curve{1, 1, 3, 4.5});
      m.is_background = true;
      m.pair = container_pair;
      return m;
    case Kind::OnContainer: return measured(pal, container, Curve{3, 4.5, 7, 11});
    case Kind::Fixed:
    case Kind::FixedDim:
      m = measured(pal, h, Curve{1, 1, 3, 4.5});
      m.is_background = true;
      // The pair names Fixed and FixedDim in this order for both roles, never the role being asked
      // about, so the two share one description.
      m.pair = TonePair{accent_role(sh.accent, Kind::Fixed), accent_role(sh.accent, Kind::FixedDim), 10,
                        Polarity::Lighter, true, DeltaConstraint::Exact};
      return m;
    case Kind::OnFixed:
    case Kind::OnFixedVariant:
      m = measured(pal, accent_role(sh.accent, Kind::FixedDim),
                   sh.kind == Kind::OnFixed ? Curve{4.5, 7, 11, 21} : Curve{3, 4.5, 7, 11});
      // Text on a fixed colour may sit on either Fixed or FixedDim, so both are recorded as
      // backgrounds.
      m.second_background = accent_role(sh.accent, Kind::Fixed);
      return m;
    case Kind::Dim: return meta_2025_dim(role);
    case Kind::None: break;
  }
  return plain(3);
}

// Has the same layout as meta_2021, but takes every surface from palette 3, varies chroma by
// variant, and lets some curves depend on dark mode or on the contrast level.
RoleMeta meta_2025(Role role, const Scheme& s) {
  const Role h = highest_surface(s);
  const bool raised = s.contrast_level > 0;
  RoleMeta m;
  switch (role) {
    case Role::Background:
    case Role::Surface:
    case Role::SurfaceContainerLowest:
    case Role::InverseSurface: return background_role(3);
    case Role::SurfaceDim:
    case Role::SurfaceBright:
      m = background_role(3);
      // True for SurfaceBright in a dark scheme and SurfaceDim in a light one, the same surface
      // that highest_surface picks. The other of the two keeps the default multiplier.
      if (s.is_dark == (role == Role::SurfaceBright))
        m.chroma_multiplier = surface_multiplier(s, 2.5, 1.7, 1.36, 2.7, 1.75);
      return m;
    case Role::SurfaceContainerLow:
      m = background_role(3);
      m.chroma_multiplier = surface_multiplier(s, 1.3, 1.25, 1.08, 1.3, 1.15);
      return m;
    case Role::SurfaceContainer:
      m = background_role(3);
      m.chroma_multiplier = surface_multiplier(s, 1.6, 1.4, 1.15, 1.6, 1.3);
      return m;
    case Role::SurfaceContainerHigh:
      m = background_role(3);
      m.chroma_multiplier = surface_multiplier(s, 1.9, 1.5, 1.22, 1.95, 1.45);
      return m;
    case Role::SurfaceContainerHighest:
    case Role::SurfaceVariant:
      m = background_role(3);
      m.chroma_multiplier = surface_multiplier(s, 2.2, 1.7, 1.29, 2.3, 1.6);
      return m;
    case Role::OnBackground:
    case Role::OnSurface:
      m = measured(3, h, s.is_dark ? Curve{11, 11, 21, 21} : Curve{9, 9, 11, 21});
      m.chroma_multiplier = on_surface_multiplier(s);
      return m;
    case Role::OnSurfaceVariant:
      m = measured(3, h, s.is_dark ? Curve{6, 6, 7, 11} : Curve{4.5, 4.5, 7, 11});
      m.chroma_multiplier = on_surface_multiplier(s);
      return m;
    case Role::Outline:
      m = measured(3, h, Curve{3, 3, 4.5, 7});
      m.chroma_multiplier = on_surface_multiplier(s);
      return m;
    case Role::OutlineVariant:
      m = measured(3, h, Curve{1.5, 1.5, 3, 5.5});
      m.chroma_multiplier = on_surface_multiplier(s);
      return m;
    case Role::InverseOnSurface: return measured(3, Role::InverseSurface, Curve{7, 7, 11, 21});
    // Takes primary's whole metadata, pair included, to go with raw_2025, which starts both roles
    // from the same tone.
    case Role::SurfaceTint: return meta_2025(Role::Primary, s);
    case Role::InversePrimary: return measured(0, Role::InverseSurface, Curve{6, 6, 7, 11});
    default: break;
  }
  Shape sh = shape_of(role);
  const std::uint8_t pal = kAccentPalette[sh.accent];
  const Role main = accent_role(sh.accent, Kind::Main);
  const Role container = accent_role(sh.accent, Kind::Container);
  switch (sh.kind) {
    case Kind::Main:
      m = measured(pal, h, Curve{4.5, 4.5, 7, 11});
      m.is_background = true;
      m.pair = TonePair{container, main, 5, Polarity::RelativeLighter, true, DeltaConstraint::Farther};
      return m;
    case Kind::Dim: return meta_2025_dim(role);
    case Kind::On: return measured(pal, main, Curve{6, 6, 7, 11});
    case Kind::Container:
    case Kind::Fixed:
      m = background_role(pal);
      m.background = h;
      // The background is set at every level, but a curve only above level 0. At standard or
      // reduced contrast the role therefore carries no contrast demand of its own.
      if (raised) m.curve = Curve{1.5, 1.5, 3, 5.5};
      return m;
    case Kind::OnContainer:
      return measured(pal, container, sh.accent == 3 ? Curve{4.5, 4.5, 7, 11} : Curve{6, 6, 7, 11});
    case Kind::FixedDim:
      m = background_role(pal);
      // raw_2025 starts FixedDim from the resolved tone of Fixed, so the gap of 5 between them has
      // to come from this pair.
      m.pair = TonePair{role, accent_role(sh.accent, Kind::Fixed), 5, Polarity::Darker, true, DeltaConstraint::Exact};
      return m;
    case Kind::OnFixed: return measured(pal, accent_role(sh.accent, Kind::FixedDim), Curve{7, 7, 11, 21});
    case Kind::OnFixedVariant: return measured(pal, accent_role(sh.accent, Kind::FixedDim), Curve{4.5, 4.5, 7, 11});
    case Kind::None: break;
  }
  return plain(3);
}

// Tests the lower bound first, so callers must pass lower <= upper. An answer of 100 with bounds
// 78 and 90 gives 90.
double clamp_to(int answer, double lower, double upper) {
  double a = answer;
  if (a < lower) return lower;
  if (a > upper) return upper;
  return a;
}

}  // namespace

// The order of the tests matters. Shadow, scrim and the key colours need no background or curve in
// either spec, and dims must leave before the branch on spec_2025. Key colour roles 53 to 58 map
// to palettes 0 to 5 by subtraction.
RoleMeta meta_of(Role role, const Scheme& scheme) {
  int i = static_cast<int>(role);
  if (role == Role::Shadow || role == Role::Scrim) return plain(3);
  if (i >= static_cast<int>(Role::PrimaryPaletteKeyColor)) return plain(static_cast<std::uint8_t>(i - 53));
  if (shape_of(role).kind == Kind::Dim) return meta_2025_dim(role);
  return scheme.spec_2025 ? meta_2025(role, scheme) : meta_2021(role, scheme);
}

// Used by the 2025 text and outline roles. Only the expressive variant with a yellow neutral hue
// tells dark from light: 3.0 against 2.3.
double on_surface_multiplier(const Scheme& s) {
  switch (s.variant) {
    case Variant::Expressive:
      if (is_yellow(s.neutral.hue)) return s.is_dark ? 3.0 : 2.3;
      return 1.6;
    case Variant::TonalSpot: return 1.7;
    case Variant::Neutral: return 2.2;
    default: return 1.0;
  }
}

namespace detail {

// Walks down from white one tone at a time and stops at the first tone that reaches the wanted
// chroma. If none does, the answer is the tone with the highest chroma met, and the lightest of
// equals, since only a strict gain replaces it. Should tones 99, 98 and 97 give chroma 12, 22 and
// 31 for a wanted 30, the answer is 97.
int search_down(double hue, double chroma) {
  double best = Hct::from_int(0xffffffffu).chroma;
  int answer = 100;
  int tone = 100;
  // A wanted chroma no higher than white's own skips the loop, so a grey palette answers 100. The
  // tone bounds end the walk when the chroma is out of reach for this hue.
  while (best < chroma && tone >= 0 && tone <= 100) {
    --tone;
    double candidate = colour::solve(hue, chroma, tone).chroma;
    if (best < candidate) {
      best = candidate;
      answer = tone;
    }
  }
  return answer;
}

// The mirror of search_down: climbs from black and returns the darkest tone that reaches the
// chroma, or the darkest tone at the peak. A chroma of 0 answers 0 without calling the solver.
int search_up(double hue, double chroma) {
  double best = Hct::from_int(0xff000000u).chroma;
  int answer = 0;
  int tone = 0;
  while (best < chroma && tone >= 0 && tone <= 100) {
    ++tone;
    double candidate = colour::solve(hue, chroma, tone).chroma;
    if (best < candidate) {
      best = candidate;
      answer = tone;
    }
  }
  return answer;
}

// Finds an earlier search by exact comparison of the doubles, which works because a palette hands
// in the same hue and chroma each time. The direction is part of the key, as both searches can run
// for one palette.
int SearchCache::lookup(bool up, double hue, double chroma) {
  for (int i = 0; i < size_; ++i) {
    const Entry& e = entries_[i];
    if (e.up == up && e.hue == hue && e.chroma == chroma) return e.answer;
  }
  int answer = up ? search_up(hue, chroma) : search_down(hue, chroma);
  // Once all 48 entries are taken, new searches still return the right answer but are not
  // remembered, so a full cache costs time and nothing else.
  if (size_ < static_cast<int>(entries_.size())) entries_[size_++] = Entry{up, hue, chroma, answer};
  return answer;
}

int SearchCache::down(double hue, double chroma) { return lookup(false, hue, chroma); }
int SearchCache::up(double hue, double chroma) { return lookup(true, hue, chroma); }

double ToneResolver::tmax_in(const Palette& p, double lower, double upper) {
  // Clamping comes after the lookup, so roles with different bounds share one search. Expressive
  // light primary (0 to 98) and its container (78 to 90) both reuse the primary palette's entry.
  return clamp_to(searches_.down(p.hue, p.chroma), lower, upper);
}

double ToneResolver::t_min_c(const Palette& p, double lower, double upper) {
  return clamp_to(searches_.up(p.hue, p.chroma), lower, upper);
}

// The tone a role starts from, before its own curve and pair are applied. Takes out the special
// roles in the same order as meta_of, and the two must stay in step, or a role would get its tone
// and its metadata from different rules.
double ToneResolver::raw(Role role) {
  const Scheme& s = scheme_;
  int i = static_cast<int>(role);
  if (role == Role::Shadow || role == Role::Scrim) return 0.0;
  if (i >= static_cast<int>(Role::PrimaryPaletteKeyColor)) return s.palette(static_cast<std::uint8_t>(i - 53)).key.tone;
  if (shape_of(role).kind == Kind::Dim) return raw_dim(role);
  RoleMeta meta = meta_of(role, s);
  return s.spec_2025 ? raw_2025(role, meta) : raw_2021(role, meta);
}

// Reached only for Kind::Dim, under either spec. The default case is therefore ErrorDim, the one
// dim that searches upwards from black.
double ToneResolver::raw_dim(Role role) {
  const Scheme& s = scheme_;
  switch (role) {
    case Role::PrimaryDim:
      if (s.variant == Variant::Neutral) return 85;
      if (s.variant == Variant::TonalSpot) return tmax_in(s.primary, 0, 90);
      return tmax(s.primary);
    case Role::SecondaryDim:
      if (s.variant == Variant::Neutral) return 85;
      return tmax_in(s.secondary, 0, 90);
    case Role::TertiaryDim:
      if (s.variant == Variant::TonalSpot) return tmax_in(s.tertiary, 0, 90);
      return tmax(s.tertiary);
    default: return t_min_c(s.error, 0, 100);
  }
}

// Mostly fixed tones. Monochrome has its own accent tones, and Fidelity and Content follow the
// source colour for the containers.
double ToneResolver::raw_2021(Role role, const RoleMeta&) {
  const Scheme& s = scheme_;
  const bool dark = s.is_dark;
  const bool mono = s.variant == Variant::Monochrome;
  const bool fid = s.variant == Variant::Fidelity || s.variant == Variant::Content;
  const double level = s.contrast_level;
  // Takes the light tone first and the dark one second, so ld(98, 6) is 98 in a light scheme.
  auto ld = [dark](double light, double dark_tone) { return dark ? dark_tone : light; };
  auto curve = [level](double a, double b, double c, double d) { return Curve{a, b, c, d}.get(level); };
  switch (role) {
    case Role::Background:
    case Role::Surface: return ld(98, 6);
    case Role::SurfaceDim: return dark ? 6 : curve(87, 87, 80, 75);
    case Role::SurfaceBright: return dark ? curve(24, 24, 29, 34) : 98;
    case Role::SurfaceContainerLowest: return dark ? curve(4, 4, 2, 0) : 100;
    case Role::SurfaceContainerLow: return dark ? curve(10, 10, 11, 12) : curve(96, 96, 96, 95);
    case Role::SurfaceContainer: return dark ? curve(12, 12, 16, 20) : curve(94, 94, 92, 90);
    case Role::SurfaceContainerHigh: return dark ? curve(17, 17, 21, 25) : curve(92, 92, 88, 85);
    case Role::SurfaceContainerHighest: return dark ? curve(22, 22, 26, 30) : curve(90, 90, 84, 80);
    case Role::OnBackground:
    case Role::OnSurface: return ld(10, 90);
    case Role::SurfaceVariant: return ld(90, 30);
    case Role::OnSurfaceVariant: return ld(30, 80);
    case Role::Outline: return ld(50, 60);
    case Role::OutlineVariant: return ld(80, 30);
    case Role::InverseSurface: return ld(20, 90);
    case Role::InverseOnSurface: return ld(95, 20);
    case Role::SurfaceTint: return ld(40, 80);
    case Role::Primary: return mono ? ld(0, 100) : ld(40, 80);
    case Role::OnPrimary: return mono ? ld(90, 10) : ld(100, 20);
    case Role::PrimaryContainer: return mono ? ld(25, 85) : fid ? s.source.tone : ld(90, 30);
    case Role::OnPrimaryContainer:
      // Starts from the container's raw tone, not its resolved one, so this value does not depend
      // on the container's contrast curve or pair.
      return mono ? ld(100, 0) : fid ? foreground_tone(raw(Role::PrimaryContainer), 4.5) : ld(30, 90);
    case Role::InversePrimary: return ld(80, 40);
    case Role::PrimaryFixed: return mono ? 40 : 90;
    case Role::PrimaryFixedDim: return mono ? 30 : 80;
    case Role::OnPrimaryFixed: return mono ? 100 : 10;
    case Role::OnPrimaryFixedVariant: return mono ? 90 : 30;
    case Role::Secondary: return ld(40, 80);
    case Role::OnSecondary: return dark ? (mono ? 10 : 20) : 100;
    case Role::SecondaryContainer:
      if (mono) return ld(85, 30);
      // Walks towards the middle of the tone range, where more chroma is to be had: down from 90
      // in a light scheme, up from 30 in a dark one.
      if (fid) return find_desired_chroma_by_tone(!dark, s.secondary.hue, s.secondary.chroma, dark ? 30 : 90);
      return ld(90, 30);
    case Role::OnSecondaryContainer:
      return mono ? ld(10, 90) : fid ? foreground_tone(raw(Role::SecondaryContainer), 4.5) : ld(30, 90);
    case Role::SecondaryFixed: return mono ? 80 : 90;
    case Role::SecondaryFixedDim: return mono ? 70 : 80;
    case Role::OnSecondaryFixed: return 10;
    case Role::OnSecondaryFixedVariant: return mono ? 25 : 30;
    case Role::Tertiary: return mono ? ld(25, 90) : ld(40, 80);
    case Role::OnTertiary: return mono ? ld(90, 10) : ld(100, 20);
    case Role::TertiaryContainer:
      if (mono) return ld(49, 60);
      // Builds the tertiary colour at the source's tone and keeps only the tone after the dislike
      // fix; hue and chroma come from the palette.
      if (fid) return fix_if_disliked(Palette::get_hct(s.tertiary.hue, s.tertiary.chroma, s.source.tone)).tone;
      return ld(90, 30);
    case Role::OnTertiaryContainer:
      return mono ? ld(100, 0) : fid ? foreground_tone(raw(Role::TertiaryContainer), 4.5) : ld(30, 90);
    case Role::TertiaryFixed: return mono ? 40 : 90;
    case Role::TertiaryFixedDim: return mono ? 30 : 80;
    case Role::OnTertiaryFixed: return mono ? 100 : 10;
    case Role::OnTertiaryFixedVariant: return mono ? 90 : 30;
    case Role::Error: return ld(40, 80);
    case Role::OnError: return ld(100, 20);
    case Role::ErrorContainer: return ld(90, 30);
    case Role::OnErrorContainer: return mono ? ld(10, 90) : ld(30, 90);
    default: return 0.0;
  }
}

// Surfaces are constants, accents come from clamped chroma searches, and text roles begin at their
// background's tone. The calls to tone() here recurse, unlike raw_2021, which calls only raw().
double ToneResolver::raw_2025(Role role, const RoleMeta& meta) {
  const Scheme& s = scheme_;
  const bool dark = s.is_dark;
  const Variant v = s.variant;
  const bool vibrant = v == Variant::Vibrant;
  const bool n_yellow = is_yellow(s.neutral.hue);
  // Light surface tones: yellow neutrals run lighter, vibrant ones darker.
  auto surface = [&](double dark_tone, double yellow, double vib, double other) {
    if (dark) return dark_tone;
    // Yellow is tested before vibrant, so a vibrant scheme with a yellow neutral gets SurfaceDim
    // 90, not 85. Dark schemes ignore both.
    return n_yellow ? yellow : vibrant ? vib : other;
  };
  // Returns the background's resolved tone, which means a contrast of 1 to begin with; the role's
  // curve has to supply the distance. A role without a background starts from the middle, 50.
  auto background_tone = [&]() { return meta.background ? tone(*meta.background) : 50.0; };
  const Palette& p = s.primary;
  const Palette& sec = s.secondary;
  const Palette& t = s.tertiary;
  const Palette& e = s.error;
  switch (role) {
    case Role::Background:
    case Role::Surface: return surface(4, 99, 97, 98);
    case Role::SurfaceDim: return surface(4, 90, 85, 87);
    case Role::SurfaceBright: return surface(18, 99, 97, 98);
    case Role::SurfaceContainerLowest: return dark ? 0 : 100;
    case Role::SurfaceContainerLow: return surface(6, 98, 95, 96);
    case Role::SurfaceContainer: return surface(9, 96, 92, 94);
    case Role::SurfaceContainerHigh: return surface(12, 94, 90, 92);
    case Role::SurfaceContainerHighest:
    case Role::SurfaceVariant: return surface(15, 92, 88, 90);
    case Role::InverseSurface: return dark ? 98 : 4;
    case Role::OnSurface:
      // Searches for 1.1 times the neutral chroma, which is a separate cache entry from the
      // palette's own. Vibrant is the one variant whose text does not start from the background.
      if (vibrant) return clamp_to(searches_.down(s.neutral.hue, s.neutral.chroma * 1.1), 0, 100);
      return background_tone();
    // Uses the resolved tone, so OnBackground starts where OnSurface ended up after its contrast
    // was applied.
    case Role::OnBackground: return tone(Role::OnSurface);
    case Role::OnSurfaceVariant:
    case Role::Outline:
    case Role::OutlineVariant:
    case Role::InverseOnSurface: return background_tone();
    case Role::Primary:
    case Role::SurfaceTint:
      switch (v) {
        case Variant::Neutral: return dark ? 80 : 40;
        case Variant::TonalSpot: return dark ? 80 : tmax(p);
        case Variant::Vibrant: return tmax_in(p, 0, is_cyan(p.hue) ? 88 : 98);
        // The caps depend on the hue of the primary palette, not of the neutral one. A yellow
        // primary is held to 25 at most in these variants, even if the search answers 95; vibrant
        // has no such cap.
        default: return tmax_in(p, 0, is_yellow(p.hue) ? 25 : is_cyan(p.hue) ? 88 : 98);
      }
    case Role::PrimaryContainer:
      switch (v) {
        case Variant::Neutral: return dark ? 30 : 90;
        // Dark containers search up from black and light ones down from white, so each takes the
        // full-chroma tone nearest its own end before the bounds apply.
        case Variant::TonalSpot: return dark ? t_min_c(p, 35, 93) : tmax_in(p, 0, 90);
        case Variant::Vibrant: return dark ? t_min_c(p, 66, 93) : tmax_in(p, 66, is_cyan(p.hue) ? 88 : 93);
        default: return dark ? tmax_in(p, 30, 93) : tmax_in(p, 78, is_cyan(p.hue) ? 88 : 90);
      }
    case Role::InversePrimary: return tmax(p);
    case Role::Secondary:
      switch (v) {
        case Variant::Neutral: return dark ? t_min_c(sec, 0, 98) : tmax(sec);
        case Variant::Vibrant: return dark ? tmax_in(sec, 0, 90) : tmax_in(sec, 0, 98);
        default: return dark ? 80 : tmax(sec);
      }
    case Role::SecondaryContainer:
      switch (v) {
        case Variant::Vibrant: return dark ? t_min_c(sec, 30, 40) : tmax_in(sec, 84, 90);
        case Variant::Expressive: return dark ? 15 : tmax_in(sec, 90, 95);
        default: return dark ? 25 : 90;
      }
    case Role::Tertiary:
      if (v == Variant::Neutral || v == Variant::TonalSpot) return dark ? tmax_in(t, 0, 98) : tmax(t);
      return dark ? tmax_in(t, 0, is_cyan(t.hue) ? 88 : 98) : tmax_in(t, 0, is_cyan(t.hue) ? 88 : 100);
    case Role::TertiaryContainer:
      switch (v) {
        case Variant::Neutral: return dark ? tmax_in(t, 0, 93) : tmax_in(t, 0, 96);
        case Variant::TonalSpot: return dark ? tmax_in(t, 0, 93) : tmax_in(t, 0, 100);
        case Variant::Vibrant: return dark ? tmax_in(t, 0, 93) : tmax_in(t, 72, 100);
        default: return dark ? tmax_in(t, 75, is_cyan(t.hue) ? 88 : 93) : tmax_in(t, 75, is_cyan(t.hue) ? 88 : 100);
      }
    case Role::Error: return dark ? t_min_c(e, 0, 98) : tmax(e);
    case Role::ErrorContainer: return dark ? t_min_c(e, 30, 93) : tmax_in(e, 0, 90);
    default: break;
  }
  Shape sh = shape_of(role);
  switch (sh.kind) {
    case Kind::On:
    case Kind::OnContainer:
    case Kind::OnFixed:
    case Kind::OnFixedVariant: return background_tone();
    // Taken from the light copy, so a fixed colour starts from the same tone in dark and light
    // schemes and at every contrast level.
    case Kind::Fixed: return light_tone(accent_role(sh.accent, Kind::Container));
    case Kind::FixedDim: return tone(accent_role(sh.accent, Kind::Fixed));
    default: return 0.0;
  }
}

// Resolves a role as if the scheme were light at contrast level 0. A scheme that already is
// answers from this resolver, which saves a copy and also ends the recursion, since the light
// copy's own resolver always takes that branch.
double ToneResolver::light_tone(Role role) {
  if (!scheme_.is_dark && scheme_.contrast_level == 0) return tone(role);
  if (!light_) {
    // The copy is built on first use and then kept. The second resolver holds a reference to it,
    // so the copy must live at least as long and stay at the same address, which the heap
    // allocation ensures. Both resolvers share one search cache, as the copy has the same
    // palettes.
    light_scheme_ = std::make_unique<Scheme>(scheme_);
    light_scheme_->is_dark = false;
    light_scheme_->contrast_level = 0.0;
    light_ = std::make_unique<ToneResolver>(*light_scheme_, searches_);
  }
  return light_->tone(role);
}

}  // namespace detail

// Builds a fresh cache and resolver for each call, so nothing is remembered between calls. Code
// that needs many roles of one scheme does less work with a single ToneResolver.
double raw_tone(Role role, const Scheme& scheme) {
  detail::SearchCache searches;
  return detail::ToneResolver(scheme, searches).raw(role);
}

double tmax(double hue, double chroma) { return clamp_to(detail::search_down(hue, chroma), 0, 100); }

double tmax_in(double hue, double chroma, double lower, double upper) {
  return clamp_to(detail::search_down(hue, chroma), lower, upper);
}

// Asks for a tenth more chroma than the palette has, the same factor raw_2025 uses for vibrant
// OnSurface.
double t_max_c(double hue, double chroma) { return clamp_to(detail::search_down(hue, chroma * 1.1), 0, 100); }

double t_min_c(double hue, double chroma, double lower, double upper) {
  return clamp_to(detail::search_up(hue, chroma), lower, upper);
}

// Moves away from the given tone in steps of 1 until the solver gives nearly the wanted chroma. A
// starting tone that already has it comes back unchanged. If 48 is wanted and tones 90, 89 and 88
// give 40, 44 and 47.7, the walk stops at 88, within 0.4.
double find_desired_chroma_by_tone(bool decreasing, double hue, double chroma, double tone) {
  double answer = tone;
  Hct closest = colour::solve(hue, chroma, tone);
  if (closest.chroma < chroma) {
    double peak = closest.chroma;
    while (true) {
      answer += decreasing ? -1.0 : 1.0;
      // Past either end every candidate is the same white or black, so a
      // walk that has not stopped by then never would.
      if (answer < -1.0 || answer > 101.0) {
        // Undoes the step that left the range, so from a whole-number start the answer is -1 or
        // 101, just outside 0 to 100.
        answer -= decreasing ? -1.0 : 1.0;
        break;
      }
      Hct candidate = colour::solve(hue, chroma, answer);
      // Chroma has begun to fall, so the peak for this hue is behind. The answer stays at the step
      // that showed the fall, one past the peak.
      if (candidate.chroma < peak) break;
      if (std::fabs(candidate.chroma - chroma) < 0.4) break;
      if (std::fabs(candidate.chroma - chroma) < std::fabs(closest.chroma - chroma)) closest = candidate;
      peak = std::max(peak, candidate.chroma);
      // Reaching or passing the wanted chroma ends the walk too, even when the overshoot is more
      // than 0.4.
      if (!(closest.chroma < chroma)) break;
    }
  }
  return answer;
}

}  // namespace accel::scheme
