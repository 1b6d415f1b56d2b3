#include "accel/palette/colour/contrast.h"

#include <gtest/gtest.h>

#include <limits>

namespace accel::colour {
namespace {

TEST(Curve, LevelsPickTheirRatio) {
  const Curve c{3, 4.5, 7, 11};
  EXPECT_EQ(c.get(0), 4.5);  // exactly normal
  EXPECT_EQ(c.get(-1), 3);
  EXPECT_EQ(c.get(-7), 3);
  EXPECT_EQ(c.get(0.5), 7);
  EXPECT_EQ(c.get(1), 11);
  EXPECT_EQ(c.get(3), 11);
  EXPECT_EQ(c.get(std::numeric_limits<double>::quiet_NaN()), 11);
  EXPECT_EQ(c.get(-0.5), 0.5 * 4.5 + 0.5 * 3);
  EXPECT_EQ(c.get(0.25), 0.5 * 7 + 0.5 * 4.5);
  EXPECT_EQ(c.get(0.75), 0.5 * 11 + 0.5 * 7);
}

TEST(Contrast, Ratios) {
  EXPECT_EQ(ratio_of_tones(0, 100), 21.0);
  EXPECT_EQ(ratio_of_tones(100, 0), 21.0);
  EXPECT_EQ(ratio_of_tones(50, 50), 1.0);
  EXPECT_EQ(ratio_of_tones(-10, 120), 21.0);  // clamped
}

TEST(Contrast, LighterAndDarker) {
  EXPECT_EQ(lighter(-1, 3), -1);
  EXPECT_EQ(lighter(101, 3), -1);
  EXPECT_EQ(darker(-1, 3), -1);
  EXPECT_EQ(lighter(90, 4.5), -1);  // no tone is light enough
  EXPECT_EQ(darker(10, 4.5), -1);   // nor dark enough
  double up = lighter(40, 3);
  ASSERT_GT(up, 40);
  EXPECT_GE(ratio_of_tones(up, 40), 3);
  double down = darker(60, 3);
  ASSERT_GE(down, 0);
  ASSERT_LT(down, 60);
  EXPECT_GE(ratio_of_tones(down, 60), 3);
}

TEST(Contrast, ForegroundPrefersLightOnDarkBackgrounds) {
  EXPECT_GT(foreground_tone(20, 4.5), 50);
  EXPECT_LT(foreground_tone(90, 4.5), 50);
  // Nothing reaches 21:1 against these: the better of white and black.
  EXPECT_EQ(foreground_tone(45, 21), 100);
  EXPECT_EQ(foreground_tone(50, 21), 0);
  EXPECT_EQ(foreground_tone(70, 21), 0);
  // The background counts as dark when it rounds below 60: 58.5 does,
  // 59.5 does not.
  EXPECT_GT(foreground_tone(58.5, 3), 50);
  EXPECT_LT(foreground_tone(59.5, 3), 50);
}

}  // namespace
}  // namespace accel::colour
