/*
 * Checks the cached tables against direct solves, then raw temperatures, the complement and the
 * analogous colours. One blue serves both the table test and the complement test, and a grey
 * covers the case where the temperature range is zero. Colours are compared by exact argb, warmth
 * by bounds or order.
 */
#include "accel/palette/colour/temperature.h"

#include <gtest/gtest.h>

#include <cmath>

namespace accel::colour {
namespace {

TEST(Temperature, CacheHoldsTheHueCircleAndTheInput) {
  Hct input = Hct::from_int(0xff4285f4u);
  Temperature t(input);
  for (int h : {0, 1, 180, 359, 360})
    EXPECT_EQ(t.hcts()[h].argb, Hct::from_hct(h, input.chroma, input.tone).argb) << h;
  EXPECT_EQ(t.hcts()[361].argb, input.argb);
  EXPECT_EQ(t.input().argb, input.argb);
  for (int i = 0; i < Temperature::kSize; ++i) {
    // Exact equality holds because the table was filled by the same function from the same
    // entries.
    EXPECT_EQ(t.temps()[i], Temperature::raw_temperature(t.hcts()[i]));
  }
  // Ascending, and stable: equal temperatures keep index order.
  for (int i = 0; i + 1 < Temperature::kSize; ++i) {
    int a = t.by_temp()[i], b = t.by_temp()[i + 1];
    ASSERT_LE(t.temps()[a], t.temps()[b]);
    if (t.temps()[a] == t.temps()[b]) {
      EXPECT_LT(a, b);
    }
  }
  EXPECT_EQ(t.relative_temperature(t.by_temp().front()), 0.0);
  // Exactly 1.0, since for the warmest entry the range is divided by itself.
  EXPECT_EQ(t.relative_temperature(t.by_temp().back()), 1.0);
}

TEST(Temperature, RawTemperatureIsWarmForRedColdForBlue) {
  EXPECT_GT(Temperature::raw_temperature(Hct::from_int(0xffff4000u)), 0.5);
  EXPECT_LT(Temperature::raw_temperature(Hct::from_int(0xff0040ffu)), -0.5);
}

TEST(Temperature, ComplementOfColdIsWarmAndAnalogousIsNear) {
  Hct blue = Hct::from_int(0xff4285f4u);
  Temperature t(blue);
  Hct complement = t.complement();
  EXPECT_GT(Temperature::raw_temperature(complement), Temperature::raw_temperature(blue));
  auto analogous = t.analogous();
  EXPECT_EQ(analogous[1].argb, blue.argb);
  double distance = std::fabs(analogous[2].hue - blue.hue);
  // Hues 350 and 10 differ by 340 one way round and by 20 the other; the smaller counts.
  EXPECT_LT(std::min(distance, 360 - distance), 90);
  // The answers are entries of the cache.
  bool found = false;
  for (const Hct& h : t.hcts()) found = found || h.argb == analogous[2].argb;
  EXPECT_TRUE(found);
}

TEST(Temperature, EqualTemperaturesGiveTheRoundedHueAndItsNeighbour) {
  // A colour of chroma 0 solves to the same grey at every hue.
  Hct grey{123.5, 0, 50, 0xff777777u};
  Temperature t(grey);
  for (int i = 0; i < Temperature::kSize; ++i) EXPECT_EQ(t.relative_temperature(i), 0.5);
  // With no range the search is skipped, and 123.5 rounds half to even, so entry 124 is returned.
  EXPECT_EQ(t.complement().argb, 0xff777777u);
  auto analogous = t.analogous();
  EXPECT_EQ(analogous[0].argb, 0xff777777u);
  // The middle colour is the input itself, with its unrounded hue.
  EXPECT_EQ(analogous[1].hue, 123.5);
  EXPECT_EQ(analogous[2].argb, 0xff777777u);
}

}  // namespace
}  // namespace accel::colour
