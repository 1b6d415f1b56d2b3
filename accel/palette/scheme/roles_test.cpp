/*
 * Pins role definitions, base tones and tone searches on schemes built from an ARGB source or from
 * a source with a chosen hue. The definition tests read meta_of for one scheme of the 2021 rules
 * and one of the 2025 rules, since the same role may differ between them. The base tone tests
 * recompute the expected value from the scheme's own palettes with the search functions, so those
 * searches are tested separately on fixed hues. A final sweep over variants, modes and roles
 * checks the range of the base tones.
 */
#include "accel/palette/scheme/roles.h"

#include <gtest/gtest.h>

#include "accel/palette/scheme/scheme.h"

namespace accel::scheme {

using colour::Hct;

namespace {

constexpr Variant kAll[] = {Variant::Monochrome, Variant::Neutral, Variant::TonalSpot,
                            Variant::Vibrant,    Variant::Expressive, Variant::Fidelity,
                            Variant::Content,    Variant::Rainbow,    Variant::FruitSalad};
// The variants for which the first test below expects a chroma multiplier on the dim or bright
// surface. Each needs a row in its light_dim table too.
constexpr Variant k2025[] = {Variant::Neutral, Variant::TonalSpot, Variant::Vibrant, Variant::Expressive};

// A source colour with a chosen hue: the scheme tables read only the hue,
// chroma and tone of the source.
Hct source_with_hue(double hue, double chroma = 50, double tone = 50) { return Hct{hue, chroma, tone, 0xff808080u}; }

// The dim surface is scaled in light mode and the bright one in dark mode, by the same factor. In
// the opposite mode both stay at 1.0, which leaves the palette chroma as it is.
TEST(RoleMeta, HighestSurfaceMultipliersApplyInOneModeOnly) {
  Hct src = Hct::from_int(0xff4285f4u);
  for (Variant v : k2025) {
    Scheme dark = Scheme::create(src, v, true);
    Scheme light = Scheme::create(src, v, false);
    EXPECT_EQ(meta_of(Role::SurfaceDim, dark).chroma_multiplier, 1.0);
    EXPECT_EQ(meta_of(Role::SurfaceBright, light).chroma_multiplier, 1.0);
  }
  const std::pair<Variant, double> light_dim[] = {
      {Variant::Neutral, 2.5}, {Variant::TonalSpot, 1.7}, {Variant::Vibrant, 1.36}, {Variant::Expressive, 1.75}};
  for (auto [v, m] : light_dim) {
    EXPECT_EQ(meta_of(Role::SurfaceDim, Scheme::create(src, v, false)).chroma_multiplier, m);
    EXPECT_EQ(meta_of(Role::SurfaceBright, Scheme::create(src, v, true)).chroma_multiplier, m);
  }
  // Expressive with a yellow neutral hue (a source hue of 110 keeps it).
  Scheme yellow = Scheme::create(source_with_hue(110), Variant::Expressive, false);
  // Hue 110 falls in the 71 to 124 row of the Expressive neutral table, whose offset is 0. The
  // neutral hue therefore stays 110, inside the yellow range of 105 up to 125, and the factor is
  // 2.7 where the blue source above gives 1.75.
  EXPECT_EQ(meta_of(Role::SurfaceDim, yellow).chroma_multiplier, 2.7);
  EXPECT_EQ(meta_of(Role::SurfaceContainerHigh, yellow).chroma_multiplier, 1.95);
  EXPECT_EQ(meta_of(Role::OnSurface, yellow).chroma_multiplier, 2.3);
  EXPECT_EQ(meta_of(Role::OnSurface, Scheme::create(source_with_hue(110), Variant::Expressive, true)).chroma_multiplier,
            3.0);
}

TEST(RoleMeta, OnSurfaceMultiplier) {
  Hct src = Hct::from_int(0xff4285f4u);
  EXPECT_EQ(on_surface_multiplier(Scheme::create(src, Variant::TonalSpot, false)), 1.7);
  EXPECT_EQ(on_surface_multiplier(Scheme::create(src, Variant::Neutral, true)), 2.2);
  EXPECT_EQ(on_surface_multiplier(Scheme::create(src, Variant::Vibrant, true)), 1.0);
  EXPECT_EQ(on_surface_multiplier(Scheme::create(src, Variant::Expressive, true)), 1.6);
  EXPECT_EQ(on_surface_multiplier(Scheme::create(src, Variant::Content, true)), 1.0);
}

// Rainbow stands for the 2021 definitions and TonalSpot for the 2025 ones. One is light and the
// other dark, so expectations that depend on the mode, such as the highest surface, differ for
// that reason as well.
TEST(RoleMeta, RevisionDefinitions) {
  Hct src = Hct::from_int(0xff4285f4u);
  Scheme old_light = Scheme::create(src, Variant::Rainbow, false);
  Scheme new_dark = Scheme::create(src, Variant::TonalSpot, true);

  RoleMeta on_fixed_2021 = meta_of(Role::OnPrimaryFixed, old_light);
  EXPECT_EQ(on_fixed_2021.background, Role::PrimaryFixedDim);
  EXPECT_EQ(on_fixed_2021.second_background, Role::PrimaryFixed);
  EXPECT_EQ(on_fixed_2021.curve->normal, 7);
  // With no second background the resolver skips its two-background check for this role.
  EXPECT_FALSE(meta_of(Role::OnPrimaryFixed, new_dark).second_background);

  RoleMeta primary_2021 = meta_of(Role::Primary, old_light);
  // The pair is dereferenced below, and reading an empty optional is undefined, so the test has to
  // stop here if it is absent.
  ASSERT_TRUE(primary_2021.pair);
  EXPECT_EQ(primary_2021.pair->role_a, Role::PrimaryContainer);
  EXPECT_EQ(primary_2021.pair->polarity, Polarity::Nearer);
  EXPECT_EQ(primary_2021.pair->delta, 10);
  EXPECT_EQ(primary_2021.background, Role::SurfaceDim);  // the highest surface of a light scheme

  RoleMeta primary_2025 = meta_of(Role::Primary, new_dark);
  EXPECT_EQ(primary_2025.pair->polarity, Polarity::RelativeLighter);
  EXPECT_EQ(primary_2025.pair->constraint, DeltaConstraint::Farther);
  EXPECT_EQ(primary_2025.background, Role::SurfaceBright);
  // The 2025 resolver treats a role that is not role_a as role_b, so the tint starts from the base
  // tone of Primary.
  EXPECT_EQ(meta_of(Role::SurfaceTint, new_dark).pair->role_b, Role::Primary);

  // surfaceVariant moves from the neutral variant to the neutral palette.
  EXPECT_EQ(meta_of(Role::SurfaceVariant, old_light).palette, 4);
  EXPECT_EQ(meta_of(Role::SurfaceVariant, new_dark).palette, 3);
  EXPECT_EQ(meta_of(Role::OnErrorContainer, new_dark).curve->normal, 4.5);
  EXPECT_EQ(meta_of(Role::OnTertiaryContainer, new_dark).curve->normal, 6);

  // The Dim roles are the 2025 ones in every scheme.
  for (const Scheme* s : {&old_light, &new_dark}) {
    RoleMeta dim = meta_of(Role::SecondaryDim, *s);
    EXPECT_EQ(dim.palette, 1);
    EXPECT_EQ(dim.background, Role::SurfaceContainerHigh);
    // The Dim role is role_a and the polarity is Darker, so the distance is measured from the
    // plain role down to the Dim one.
    EXPECT_EQ(dim.pair->role_a, Role::SecondaryDim);
    EXPECT_EQ(dim.pair->role_b, Role::Secondary);
    EXPECT_EQ(dim.pair->polarity, Polarity::Darker);
  }
  EXPECT_EQ(meta_of(Role::ErrorDim, old_light).palette, 5);

  for (const Scheme* s : {&old_light, &new_dark}) {
    EXPECT_EQ(meta_of(Role::Shadow, *s).palette, 3);
    EXPECT_FALSE(meta_of(Role::Scrim, *s).background);
    for (int k = 0; k < 6; ++k) {
      // Relies on the six key colour roles being consecutive in Role and in the index order of
      // Scheme::palette. Reordering either one breaks this loop.
      auto role = static_cast<Role>(static_cast<int>(Role::PrimaryPaletteKeyColor) + k);
      EXPECT_EQ(meta_of(role, *s).palette, k);
      // A key colour role shows the palette's key colour itself, so its base tone is the tone of
      // that key.
      EXPECT_EQ(raw_tone(role, *s), s->palette(static_cast<std::uint8_t>(k)).key.tone);
    }
    EXPECT_EQ(raw_tone(Role::Shadow, *s), 0);
  }
}

// At contrast zero the container keeps its background but has no curve, and the resolver needs
// both before it adjusts a tone for contrast.
TEST(RoleMeta, ContainerCurvesOnlyAboveContrastZero) {
  Scheme s = Scheme::create(Hct::from_int(0xff4285f4u), Variant::Vibrant, false);
  EXPECT_FALSE(meta_of(Role::PrimaryContainer, s).curve);
  EXPECT_FALSE(meta_of(Role::TertiaryFixed, s).curve);
  EXPECT_TRUE(meta_of(Role::PrimaryContainer, s).background);
  // Scheme::create leaves the level at 0. It can be raised afterwards without rebuilding the
  // scheme, because meta_of reads it at each call and the palettes do not depend on it.
  s.contrast_level = 0.5;
  EXPECT_EQ(meta_of(Role::PrimaryContainer, s).curve->get(0.5), 3);
  EXPECT_EQ(meta_of(Role::TertiaryFixed, s).curve->get(0.5), 3);
}

TEST(RawTone, Examples) {
  // Expressive with a yellow primary caps primary at 25.
  Scheme yellow = Scheme::create(source_with_hue(110), Variant::Expressive, false);
  // The expected value below is searched at hue 110, so the test first makes sure that Expressive
  // passes the source hue on to its primary palette.
  ASSERT_EQ(yellow.primary.hue, 110);
  EXPECT_EQ(raw_tone(Role::Primary, yellow), tmax_in(110, yellow.primary.chroma, 0, 25));
  EXPECT_LE(raw_tone(Role::Primary, yellow), 25);
  // Fidelity and content containers sit at the source's own tone.
  Hct src = Hct::from_int(0xff4285f4u);
  for (Variant v : {Variant::Fidelity, Variant::Content})
    for (bool dark : {false, true}) EXPECT_EQ(raw_tone(Role::PrimaryContainer, Scheme::create(src, v, dark)), src.tone);
  // 2021 Dim roles take the 2025 default rows.
  Scheme rainbow = Scheme::create(src, Variant::Rainbow, true);
  EXPECT_EQ(raw_tone(Role::PrimaryDim, rainbow), tmax(rainbow.primary.hue, rainbow.primary.chroma));
  EXPECT_EQ(raw_tone(Role::SecondaryDim, rainbow), tmax_in(rainbow.secondary.hue, rainbow.secondary.chroma, 0, 90));
  EXPECT_EQ(raw_tone(Role::ErrorDim, rainbow), t_min_c(rainbow.error.hue, rainbow.error.chroma, 0, 100));
  // Neutral has a fixed tone here, not one searched from the palette's chroma.
  EXPECT_EQ(raw_tone(Role::PrimaryDim, Scheme::create(src, Variant::Neutral, true)), 85);
  // 2025 fixed roles are the light scheme's containers, in both modes.
  Scheme dark = Scheme::create(src, Variant::TonalSpot, true);
  Scheme light = Scheme::create(src, Variant::TonalSpot, false);
  // Copying the dark scheme and clearing the flag keeps its palettes. A scheme created as light
  // would not do, because TonalSpot gives primary a chroma of 32 in light mode and 26 in dark
  // mode, and the tone could differ with it.
  Scheme light_palettes = dark;
  light_palettes.is_dark = false;
  // The base tone of a fixed role is the container's resolved tone, after pair and contrast rules,
  // hence get_tone and not raw_tone on the right.
  EXPECT_EQ(raw_tone(Role::PrimaryFixed, dark), get_tone(Role::PrimaryContainer, light_palettes));
  EXPECT_EQ(raw_tone(Role::SecondaryFixed, light), get_tone(Role::SecondaryContainer, light));
  // The dim fixed role starts from the resolved tone of the fixed role, so a change to the
  // container's tone passes through both.
  EXPECT_EQ(raw_tone(Role::TertiaryFixedDim, dark), get_tone(Role::TertiaryFixed, dark));
  // Monochrome and curve-driven 2021 base tones.
  Scheme mono = Scheme::create(src, Variant::Monochrome, false);
  EXPECT_EQ(raw_tone(Role::Primary, mono), 0);
  EXPECT_EQ(raw_tone(Role::SurfaceDim, mono), 87);
  EXPECT_EQ(raw_tone(Role::SurfaceContainerLowest, Scheme::create(src, Variant::Monochrome, true)), 4);
}

TEST(ToneSearch, Bounds) {
  // White has a small chroma of its own in this colour model, not zero. A search down from tone
  // 100 that asks for no more than this amount is met at once, whatever the hue.
  const double white = Hct::from_int(0xffffffffu).chroma;
  ASSERT_EQ(white, 2.8690352036773996);
  EXPECT_EQ(tmax(30, white), 100);
  EXPECT_EQ(tmax(200, 1), 100);
  // The search itself ends at 100, and the upper bound then brings it to 90.
  EXPECT_EQ(tmax_in(200, 1, 0, 90), 90);
  // A chroma of 0 is met at tone 0, so the result is the lower bound: 35 here and 0 in the next
  // line.
  EXPECT_EQ(t_min_c(30, 0, 35, 93), 35);
  EXPECT_EQ(t_min_c(30, 0, 0, 98), 0);
  // A reachable chroma: the highest tone (searching down) that reaches it.
  double t = tmax(282.8, 48);
  // The search may stop slightly short of the requested 48, so one unit of chroma is allowed. The
  // next check shows that the tone is the highest one, because one step lighter no longer reaches
  // 48.
  EXPECT_GE(Hct::from_hct(282.8, 48, t).chroma, 47);
  EXPECT_LT(Hct::from_hct(282.8, 48, t + 1).chroma, 48);
  EXPECT_LE(tmax_in(282.8, 48, 0, t - 5), t - 5);
  // When the lower bound lies above the tone found, the result is exactly that bound.
  EXPECT_EQ(tmax_in(282.8, 48, t + 5, 100), t + 5);
  EXPECT_GE(t_max_c(282.8, 48), 0);
  double up = t_min_c(282.8, 48, 0, 100);
  EXPECT_GE(Hct::from_hct(282.8, 48, up).chroma, 47);
  // The mirror of the check for tmax: one step darker than the lowest tone falls below the
  // requested chroma.
  EXPECT_LT(Hct::from_hct(282.8, 48, up - 1).chroma, 48);
}

TEST(ToneSearch, FindDesiredChromaByTone) {
  // Reachable at the start: the tone itself.
  const double reached = Hct::from_hct(282.8, 5, 90).chroma;
  // The target is the chroma the solver really gave at tone 90, not the 5 asked for, so the walk
  // has nothing to gain and stays at its start.
  EXPECT_EQ(find_desired_chroma_by_tone(true, 282.8, reached, 90), 90);
  // Blue cannot be vivid at tone 90: walk down / up until it is, or peaks.
  double down = find_desired_chroma_by_tone(true, 282.8, 40, 90);
  EXPECT_LT(down, 90);
  EXPECT_GE(down, 0);
  double up = find_desired_chroma_by_tone(false, 282.8, 60, 10);
  EXPECT_GT(up, 10);
  EXPECT_LE(up, 100);
}

TEST(RawTone, EveryRoleEveryScheme) {
  Hct src = Hct::from_int(0xff9c4a1fu);
  for (Variant v : kAll)
    for (bool dark : {false, true}) {
      Scheme s = Scheme::create(src, v, dark);
      for (int i = 0; i < kRoleCount; ++i) {
        // The cast assumes that Role values run from 0 to kRoleCount - 1 without gaps. The role
        // number is printed on failure.
        double t = raw_tone(static_cast<Role>(i), s);
        EXPECT_GE(t, 0) << i;
        EXPECT_LE(t, 100) << i;
      }
    }
}

}  // namespace
}  // namespace accel::scheme
