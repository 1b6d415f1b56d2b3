/*
 * Checks on which side of each limit a colour falls once its hue, chroma and tone have been
 * rounded.
 */
#include "accel/palette/colour/dislike.h"

#include <gtest/gtest.h>

namespace accel::colour {
namespace {

TEST(FixIfDisliked, RoundedHueChromaAndTone) {
  struct Case {
    double hue, chroma, tone;
    bool fixed;
  };
  const Case cases[] = {
      {100, 30, 40, true},
      {100, 30, 64.5, true},   // tone rounds to 64
      {100, 16.5, 40, false},  // chroma rounds to 16
      {100, 30, 65, false},
      {89.5, 30, 40, true},    // hue rounds to 90
      {89.4, 30, 40, false},
      {111.5, 30, 40, false},  // rounds to 112
      {110.5, 30, 40, true},   // rounds to 110
  };
  for (const auto& c : cases) {
    // The argb is a marker unrelated to the coordinates: getting it back shows that the input was
    // returned untouched and not solved again.
    Hct in{c.hue, c.chroma, c.tone, 0xff123456u};
    Hct out = fix_if_disliked(in);
    if (c.fixed)
      EXPECT_EQ(out.argb, Hct::from_hct(c.hue, c.chroma, 70).argb) << c.hue << " " << c.chroma << " " << c.tone;
    else
      EXPECT_EQ(out.argb, 0xff123456u) << c.hue << " " << c.chroma << " " << c.tone;
  }
}

}  // namespace
}  // namespace accel::colour
