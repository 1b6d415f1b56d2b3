/*
 * Tests the hue pull and the contrast repair apart from each other: black and white backgrounds
 * leave the starting tone alone, while a mid grey forces it to move.
 */
#include "accel/palette/material/app_accent.h"

#include <gtest/gtest.h>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/routines.h"

namespace accel::material::script {

using colour::Hct;

namespace {

constexpr std::uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kGrey = 0xFF999999;

TEST(AppAccent, PullsTheHueAQuarterOfTheWayAtMostFifteenDegrees) {
  // Readable at once on these backgrounds, so only the hue moves.
  struct Case {
    double reference, hue, want;
  };
  for (const Case& c : {Case{10, 350, 355},   // across 0: +5
                        Case{160, 145, 148.75},
                        Case{20, 145, 130},    // -31.25 limited to -15
                        Case{300, 145, 160},   // +38.75 limited to +15
                        Case{200, 10, 355}}) {  // -42.5 limited, wrapping below 0
    // The strings must match exactly, so a pass also shows that tone 80 on black, and tone 40 on
    // white below, went through the contrast step unchanged.
    EXPECT_EQ(app_accent_hex(c.reference, true, kBlack, c.hue, 40), rgb_hex(Hct::from_hct(c.want, 40, 80).argb))
        << c.reference << " " << c.hue;
    EXPECT_EQ(app_accent_hex(c.reference, false, kWhite, c.hue, 40), rgb_hex(Hct::from_hct(c.want, 40, 40).argb))
        << c.reference << " " << c.hue;
  }
}

TEST(AppAccent, MadeReadableOnTheBackground) {
  // The reference equals the hue, so the shift is 0 and a difference from this plain colour can
  // only come from the contrast repair.
  std::string plain = rgb_hex(Hct::from_hct(145, 48, 40).argb);
  std::string text = app_accent_hex(145, false, kGrey, 145, 48);
  EXPECT_NE(text, plain);
  auto argb = hex_to_argb(text);
  ASSERT_TRUE(argb);
  EXPECT_GE(contrast_ratio(*argb, kGrey), 4.5);
  EXPECT_LT(Hct::from_int(*argb).tone, 40);  // moved darker on a light background
}

}  // namespace
}  // namespace accel::material::script
