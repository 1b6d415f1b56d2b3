/*
 * Checks the key-colour search, construction from a colour, and the special case at tone 99.
 * Expected colours come from direct Hct::from_hct calls, so the palette's remembered solves are
 * compared with the solver itself. Colours are compared by exact argb, while the searched chroma
 * and tone get a tolerance.
 */
#include "accel/palette/colour/palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace accel::colour {
namespace {

TEST(Palette, ZeroChromaKeyColourIsTone50) {
  // Every tone reaches chroma 0, so the search narrows 0..100 to 50..100, then 50..75, and so on
  // down to 50.
  for (double hue : {0.0, 120.0, 271.5}) {
    Palette p = Palette::from_hue_and_chroma(hue, 0);
    EXPECT_EQ(p.key.argb, Hct::from_hct(hue, 0, 50).argb) << hue;
    EXPECT_EQ(p.hue, hue);
    EXPECT_EQ(p.chroma, 0);
  }
}

TEST(Palette, KeyColourReachesTheChromaNearTone50) {
  // Blue reaches chroma 48 at tone 50 already; the key colour keeps it.
  Palette blue = Palette::from_hue_and_chroma(282.8, 48);
  EXPECT_NEAR(blue.key.chroma, 48, 1.5);
  EXPECT_NEAR(blue.key.tone, 50, 1.0);
  // A chroma that no tone reaches ends at the tone of the hue's peak chroma.
  Palette extreme = Palette::from_hue_and_chroma(200, 150);
  EXPECT_EQ(extreme.chroma, 150);
  EXPECT_LT(extreme.key.chroma, 150);
  for (int tone = 0; tone <= 100; tone += 5)
    EXPECT_LE(Hct::from_hct(200, 150, tone).chroma, extreme.key.chroma + 1.0) << tone;
}

TEST(Palette, FromHctTakesTheColourAsItIs) {
  Hct c = Hct::from_int(0xff6750a4u);
  Palette p = Palette::from_hct(c);
  EXPECT_EQ(p.key.argb, c.argb);
  EXPECT_EQ(p.hue, c.hue);
  EXPECT_EQ(p.chroma, c.chroma);
}

TEST(Palette, YellowTone99IsTheMeanOfTone98AndWhite) {
  auto mean_with_white = [](std::uint32_t c98) {
    std::uint32_t out = 0xff000000u;
    for (int shift : {16, 8, 0}) {
      double m = (((c98 >> shift) & 0xff) + 255) * 0.5;
      out |= static_cast<std::uint32_t>(std::nearbyint(m)) << shift;
    }
    return out;
  };
  // The range includes 105 and excludes 125, so 124.9 here and 125 below bracket its upper end.
  for (double hue : {105.0, 110.0, 124.9}) {
    std::uint32_t c98 = Hct::from_hct(hue, 40, 98).argb;
    Hct t99 = Palette::get_hct(hue, 40, 99);
    EXPECT_EQ(t99.argb, mean_with_white(c98)) << hue;
    // Shows that the mean really differs from a plain solve at these hues; otherwise the check
    // above would prove nothing.
    EXPECT_NE(t99.argb, Hct::from_hct(hue, 40, 99).argb) << hue;
  }
  // Not yellow, or not exactly tone 99: a plain solve.
  EXPECT_EQ(Palette::get_hct(125, 40, 99).argb, Hct::from_hct(125, 40, 99).argb);
  EXPECT_EQ(Palette::get_hct(104.9, 40, 99).argb, Hct::from_hct(104.9, 40, 99).argb);
  EXPECT_EQ(Palette::get_hct(110, 40, 98.5).argb, Hct::from_hct(110, 40, 98.5).argb);
  // The member overload uses only hue and chroma, so an empty key does not matter.
  Palette p{Hct{}, 110, 40};
  EXPECT_EQ(p.get_hct(99).argb, Palette::get_hct(110, 40, 99).argb);
}

}  // namespace
}  // namespace accel::colour
