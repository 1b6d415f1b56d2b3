/*
 * Builds schemes from fixed source colours and checks the palettes, tones and colours that come
 * out. The palette tests pin hues and chromas per variant, often with synthetic sources whose hue
 * sits on a chosen spot. The role tests compare all_tones and all_colors with the one-role calls,
 * recompute a few role colours by hand and sweep many sources through the 2025 tone rule. The last
 * test rebuilds everything on four threads and expects identical colours. Doubles are compared
 * exactly, so even reordering a floating-point product can fail a test.
 */
#include "accel/palette/scheme/scheme.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "accel/palette/colour/dislike.h"
#include "accel/palette/colour/temperature.h"
#include "accel/palette/scheme/roles.h"

namespace accel::scheme {

using colour::Hct;
using colour::Temperature;
using colour::fix_if_disliked;

namespace {

// In enum order. A new variant has to be added here to be covered, and the literal 9 in the thread
// test's size check has to follow.
constexpr Variant kAll[] = {Variant::Monochrome, Variant::Neutral, Variant::TonalSpot,
                            Variant::Vibrant,    Variant::Expressive, Variant::Fidelity,
                            Variant::Content,    Variant::Rainbow,    Variant::FruitSalad};

// Sets the hue directly instead of deriving it from a colour, so a test can sit exactly on a range
// border. The argb is one fixed grey that does not follow the hue, so expectations built on this
// helper concern only palette hues and chromas.
Hct source_with_hue(double hue, double chroma = 50, double tone = 50) { return Hct{hue, chroma, tone, 0xff808080u}; }

// Besides the coloured sources there are a mid grey, black and white, which have no real hue of
// their own.
const std::uint32_t kSources[] = {0xff4285f4u, 0xffb3261eu, 0xff6750a4u, 0xffd7c37au,
                                  0xff0b8043u, 0xff777777u, 0xff000000u, 0xffffffffu};

TEST(Scheme, RevisionFollowsTheVariant) {
  for (Variant v : kAll) {
    Scheme s = Scheme::create(Hct::from_int(0xff4285f4u), v, false);
    int n = static_cast<int>(v);
    // Relies on the enum's numbering: 1 to 4 are neutral, tonal spot, vibrant and expressive.
    EXPECT_EQ(s.spec_2025, n >= 1 && n <= 4) << n;
    EXPECT_EQ(s.contrast_level, 0.0);
    EXPECT_EQ(s.variant, v);
  }
}

TEST(Scheme, ErrorPalettes) {
  for (Variant v : {Variant::Monochrome, Variant::Fidelity, Variant::Content, Variant::Rainbow, Variant::FruitSalad}) {
    Scheme s = Scheme::create(Hct::from_int(0xff4285f4u), v, true);
    // The five 2021 variants share one fixed error palette, while for the 2025 ones below the hue
    // follows the source and the chroma the variant.
    EXPECT_EQ(s.error.hue, 25);
    EXPECT_EQ(s.error.chroma, 84);
  }
  // Source hue, then expected error hue. 2.9 and 3 pin a border: just below 3 still gives 12,
  // while 3 itself already belongs to the next range and gives 22.
  const std::pair<double, double> hues[] = {{0, 12}, {20, 32}, {200, 22}, {2.9, 12}, {3, 22}, {300, 12}};
  for (auto [source, error] : hues) EXPECT_EQ(Scheme::create(source_with_hue(source), Variant::TonalSpot, false).error.hue, error) << source;
  const std::pair<Variant, double> chromas[] = {
      {Variant::Neutral, 50}, {Variant::TonalSpot, 60}, {Variant::Vibrant, 80}, {Variant::Expressive, 64}};
  for (auto [v, c] : chromas) EXPECT_EQ(Scheme::create(source_with_hue(10), v, false).error.chroma, c);
}

TEST(Scheme, PalettesOf2025Variants) {
  Scheme tonal = Scheme::create(source_with_hue(5), Variant::TonalSpot, false);
  // 325 is 40 degrees back from 5, wrapped past zero: 5 - 40 + 360.
  EXPECT_EQ(tonal.tertiary.hue, 325);
  EXPECT_EQ(tonal.primary.chroma, 32);
  // The same source gets a less colourful primary in dark mode, 26 against 32.
  EXPECT_EQ(Scheme::create(source_with_hue(5), Variant::TonalSpot, true).primary.chroma, 26);
  EXPECT_EQ(tonal.neutral_variant.chroma, 8.5);

  Scheme neutral = Scheme::create(source_with_hue(260), Variant::Neutral, false);  // blue
  EXPECT_EQ(neutral.primary.chroma, 12);
  EXPECT_EQ(neutral.secondary.chroma, 6);
  EXPECT_EQ(neutral.neutral_variant.chroma, 3.08);
  // Same variant and mode as above with a hue of 10: without the blue hue the primary chroma is 8,
  // not 12.
  EXPECT_EQ(Scheme::create(source_with_hue(10), Variant::Neutral, false).primary.chroma, 8);

  Scheme vibrant = Scheme::create(source_with_hue(100), Variant::Vibrant, false);
  EXPECT_EQ(vibrant.secondary.hue, 110);  // 100 + 10
  EXPECT_EQ(vibrant.tertiary.hue, 124);   // 100 + 24
  // The long literal is the double the computation yields. EXPECT_EQ allows no tolerance, so 36.12
  // would not match.
  EXPECT_EQ(vibrant.neutral_variant.chroma, 36.120000000000005);
  // Negative rotations are taken modulo 360 first: 10 + 346.
  EXPECT_EQ(Scheme::create(source_with_hue(10), Variant::Vibrant, false).secondary.hue, 356);

  // Expressive with a yellow rotated neutral hue.
  Scheme dark = Scheme::create(source_with_hue(110), Variant::Expressive, true);
  EXPECT_EQ(dark.neutral.hue, 110);
  EXPECT_EQ(dark.neutral.chroma, 6);
  // 6 * 1.6 in doubles, which lands one step above 9.6.
  EXPECT_EQ(dark.neutral_variant.chroma, 9.600000000000001);
  Scheme light = Scheme::create(source_with_hue(110), Variant::Expressive, false);
  // In light mode the same yellow hue gets a neutral chroma of 18 instead of 6; the factor for the
  // neutral variant stays 1.6.
  EXPECT_EQ(light.neutral.chroma, 18);
  EXPECT_EQ(light.neutral_variant.chroma, 18 * 1.6);
  Scheme other = Scheme::create(source_with_hue(200), Variant::Expressive, true);
  // Outside yellow both numbers change: source hue 200 rotates by 10 to 210, the neutral chroma is
  // 14 and the factor 2.3.
  EXPECT_EQ(other.neutral.hue, 210);
  EXPECT_EQ(other.neutral.chroma, 14);
  EXPECT_EQ(other.neutral_variant.chroma, 14 * 2.3);
  // A hue of exactly 360 falls in no range and rotates to 0.
  EXPECT_EQ(Scheme::create(source_with_hue(360), Variant::Expressive, false).neutral.hue, 0);
}

TEST(Scheme, PalettesOf2021Variants) {
  Hct src = Hct::from_int(0xff4285f4u);
  const double h = src.hue, c = src.chroma;
  Scheme fidelity = Scheme::create(src, Variant::Fidelity, false);
  EXPECT_EQ(fidelity.primary.chroma, c);
  // The two terms meet at a chroma of 64. Above it the subtraction wins (80 gives 48, not 40);
  // below it the half does (40 gives 20, not 8).
  EXPECT_EQ(fidelity.secondary.chroma, std::max(c - 32, c * 0.5));
  EXPECT_EQ(fidelity.neutral.chroma, c * 0.125);
  EXPECT_EQ(fidelity.neutral_variant.chroma, c * 0.125 + 4);
  Temperature temperature(src);
  Hct complement = fix_if_disliked(temperature.complement());
  // The palette is built around the corrected complement itself, so its key must be that very
  // colour and not merely share its hue and chroma.
  EXPECT_EQ(fidelity.tertiary.key.argb, complement.argb);
  EXPECT_EQ(fidelity.tertiary.chroma, complement.chroma);
  Scheme content = Scheme::create(src, Variant::Content, false);
  // Content takes the analogous colour at index 2 where fidelity takes the complement; both pass
  // through fix_if_disliked first.
  EXPECT_EQ(content.tertiary.key.argb, fix_if_disliked(temperature.analogous()[2]).argb);

  Scheme rainbow = Scheme::create(src, Variant::Rainbow, false);
  EXPECT_EQ(rainbow.tertiary.hue, colour::sanitize_degrees(60 + h));
  EXPECT_EQ(rainbow.neutral.chroma, 0);
  Scheme salad = Scheme::create(source_with_hue(20), Variant::FruitSalad, false);
  // The primary is turned back by 50 degrees, 20 - 50 + 360 = 330, while the tertiary keeps the
  // source hue.
  EXPECT_EQ(salad.primary.hue, 330);
  EXPECT_EQ(salad.secondary.chroma, 36);
  EXPECT_EQ(salad.tertiary.hue, 20);
  Scheme mono = Scheme::create(src, Variant::Monochrome, true);
  EXPECT_EQ(mono.tertiary.chroma, 0);
}

// Every variant in both modes gives 59 opaque roles, the same whether asked
// one by one or all at once, and the same again on a second build.
TEST(Scheme, EveryVariantAndModeGivesAllRoles) {
  for (std::uint32_t argb : {0xff4285f4u, 0xffd7c37au, 0xff777777u}) {
    Hct src = Hct::from_int(argb);
    for (Variant v : kAll)
      for (bool dark : {false, true}) {
        Scheme s = Scheme::create(src, v, dark);
        auto tones = all_tones(s);
        auto colors = all_colors(s);
        auto again = all_colors(Scheme::create(src, v, dark));
        for (int i = 0; i < kRoleCount; ++i) {
          auto role = static_cast<Role>(i);
          // The checks below run for 3 * 9 * 2 * 59 = 3186 combinations, so a failure is only
          // useful with its source, variant, mode and role attached.
          SCOPED_TRACE(testing::Message() << std::hex << argb << std::dec << " variant " << static_cast<int>(v)
                                          << " dark " << dark << " " << role_name(role));
          EXPECT_GE(tones[i], 0);
          EXPECT_LE(tones[i], 100);
          EXPECT_EQ(tones[i], get_tone(role, s));
          // Only the packed colour is compared, not the hue, chroma and tone stored beside it.
          EXPECT_EQ(colors[i].argb, role_color(role, s).argb);
          EXPECT_EQ(colors[i].argb >> 24, 0xffu);
          EXPECT_EQ(colors[i].argb, again[i].argb);
        }
      }
  }
}

TEST(Scheme, RoleColoursFollowTheRevision) {
  Hct src = Hct::from_int(0xff4285f4u);
  Scheme modern = Scheme::create(src, Variant::TonalSpot, false);
  double t = get_tone(Role::SurfaceContainer, modern);
  // Rebuilds the colour by hand: neutral palette hue, chroma scaled by this role's multiplier of
  // 1.4, and the tone from get_tone.
  EXPECT_EQ(role_color(Role::SurfaceContainer, modern).argb,
            Hct::from_hct(modern.neutral.hue, modern.neutral.chroma * 1.4, t).argb);
  Scheme classic = Scheme::create(src, Variant::Rainbow, false);
  double tp = get_tone(Role::Primary, classic);
  // A 2021 scheme applies no multiplier, so the palette's own colour at that tone is the answer.
  EXPECT_EQ(role_color(Role::Primary, classic).argb, classic.primary.get_hct(tp).argb);
  EXPECT_EQ(role_color(Role::Shadow, classic).argb, 0xff000000u);
  // A key colour role uses the tone of its palette's key and leaves the chroma unscaled.
  EXPECT_EQ(role_color(Role::PrimaryPaletteKeyColor, modern).argb,
            Hct::from_hct(modern.primary.hue, modern.primary.chroma, modern.primary.key.tone).argb);
}

// Roles that go through the 2025 background rule never end strictly between
// 49 and 65 (the FixedDim roles excepted). Containers without a contrast
// curve keep their base tone.
TEST(Scheme, BackgroundTonesOf2025StayOffTheMiddle) {
  // The step changes all three channels at once and visits 24 colours, starting from black.
  for (std::uint32_t rgb = 0x000000; rgb < 0x1000000; rgb += 0x0b1d3f) {
    Hct src = Hct::from_int(0xff000000u | rgb);
    for (Variant v : {Variant::Neutral, Variant::TonalSpot, Variant::Vibrant, Variant::Expressive})
      for (bool dark : {false, true}) {
        Scheme s = Scheme::create(src, v, dark);
        auto tones = all_tones(s);
        for (int i = 0; i < kRoleCount; ++i) {
          auto role = static_cast<Role>(i);
          RoleMeta m = meta_of(role, s);
          // The rule covers a background role that is part of a tone pair, or one that has both a
          // background of its own and a contrast curve. A background role with neither is skipped
          // here.
          bool ruled = m.is_background && (m.pair || (m.background && m.curve));
          if (!ruled || role == Role::PrimaryFixedDim || role == Role::SecondaryFixedDim ||
              role == Role::TertiaryFixedDim)
            continue;
          // The interval is open: exactly 49 and exactly 65 are allowed results.
          EXPECT_FALSE(tones[i] > 49 && tones[i] < 65) << role_name(role) << " " << tones[i];
        }
      }
  }
}

TEST(Scheme, DeterministicAcrossThreads) {
  // Returns every role colour followed by 24 palette samples (six palettes at four tones) for each
  // scheme, in a fixed order, so two runs can be compared as whole vectors.
  auto build_all = [] {
    std::vector<std::uint32_t> out;
    for (std::uint32_t argb : kSources)
      for (Variant v : kAll)
        for (bool dark : {false, true}) {
          Scheme s = Scheme::create(Hct::from_int(argb), v, dark);
          for (const Hct& c : all_colors(s)) out.push_back(c.argb);
          for (std::uint8_t p = 0; p < 6; ++p)
            for (double tone : {0.0, 10.0, 50.0, 99.0}) out.push_back(s.palette(p).get_hct(tone).argb);
        }
    return out;
  };
  const auto expected = build_all();
  // 8 sources * 9 variants * 2 modes * 83 colours = 11952. Asserting this first keeps a short or
  // empty reference from agreeing with equally short thread results.
  ASSERT_EQ(expected.size(), std::size(kSources) * 9 * 2 * (59 + 24));
  // Sized before the threads start, so each thread assigns only its own element and the outer
  // vector never reallocates under them.
  std::vector<std::vector<std::uint32_t>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = build_all(); });
  // Joining comes before the comparison because the results may be read only once their writers
  // have finished.
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace accel::scheme
