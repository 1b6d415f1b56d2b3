/*
 * Pins the colour arithmetic of the theme generators to exact expected values. The tests go from
 * conversions between hex and HSL, through blending and luminance, to the functions whose results
 * turn on them: contrast stepping, muted inks and the dark-theme decision. Most expectations are
 * exact strings or doubles, so a change in rounding or in the handling of malformed text shows up
 * as a failure. The last test compares the power function bit for bit with output from a Go run.
 */
#include "accel/theming/vscode/colour.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "accel/runtime/gomath/gomath.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace accel::vscode {
namespace {

// Gives the 16 hex digits of a double's bit pattern; the 17th byte of the buffer holds the
// terminator. Comparing these strings catches a difference of one ulp, which a rounded decimal
// print could hide.
std::string bits(double x) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return buf;
}

TEST(VscodeColour, HexToHsl) {
  struct Case {
    std::string text;
    double h, s, l;
  } cases[] = {
      {"#12", 0, 0, 0},
      {"", 0, 0, 0},
      {"#zz0000", 0, 0, 0},
      {"#ffffff", 0, 0, 1},
      {"#ff0000", 0, 1, 0.5},
  };
  for (const Case& c : cases) {
    const Hsl got = hex_to_hsl(c.text);
    EXPECT_EQ(got.h, c.h) << c.text;
    EXPECT_EQ(got.s, c.s) << c.text;
    EXPECT_EQ(got.l, c.l) << c.text;
  }
  // The leading # is optional. Red is 128/255 = 0.50196 and green is the maximum, so the hue is 60
  // * (2 - 0.50196) = 89.88.
  const Hsl green = hex_to_hsl("80ff00");
  EXPECT_NEAR(green.h, 89.88, 0.005);
  EXPECT_EQ(green.s, 1.0);
  EXPECT_EQ(green.l, 0.5);
  // Lightness above one half takes the other saturation formula.
  EXPECT_DOUBLE_EQ(hex_to_hsl("#ff8080").s, 1.0);
}

TEST(VscodeColour, HslToHex) {
  EXPECT_EQ(hsl_to_hex({400, 2, -1}), "#000000");
  // A hue of -30 wraps to 330. Blue then lands on 127.5, which is truncated to 7f, not rounded up
  // to 80.
  EXPECT_EQ(hsl_to_hex({-30, 1, 0.5}), "#ff007f");
  for (double s : {0.3, 1.0})
    for (double l : {0.2, 0.5, 0.8}) EXPECT_EQ(hsl_to_hex({360, s, l}), hsl_to_hex({0, s, l})) << s << " " << l;
  EXPECT_EQ(hsl_to_hex({720.5, 1, 0.5}), hsl_to_hex({0.5, 1, 0.5}));
  // Truncation loses a unit on some round trips and none on others.
  const std::pair<std::string, std::string> trips[] = {
      {"#123456", "#113456"}, {"#ffb4ab", "#ffb3aa"}, {"#808080", "#808080"},
      {"#d4b796", "#d4b796"}, {"#c4bfb8", "#c4bfb8"},
  };
  // In the first pair red drops from 0x12 to 0x11 while green and blue survive, so a colour sent
  // through HSL can't be assumed to come back unchanged.
  for (const auto& [in, out] : trips) EXPECT_EQ(hsl_to_hex(hex_to_hsl(in)), out) << in;
}

TEST(VscodeColour, BlendColors) {
  struct Case {
    std::string a, b;
    double t;
    std::string want;
  } cases[] = {
      {"abc", "#ffffff", 0.5, "#abc"},
      {"", "#fff", 0.5, "#"},
      {"#000000", "", 0.5, "#000000"},
      {"#000000", "#ffffff", 0.5, "#7f7f7f"},
      {"#ff8000", "#0080ff", 0.25, "#bf803f"},
      {"FF8000", "0080FF", 0, "#ff8000"},
  };
  // Channels are mixed and truncated one by one: ff8000 towards 0080ff at 0.25 gives red 191.25 as
  // bf, green 128 as 80 and blue 63.75 as 3f. When either side is not a full colour, the first one
  // comes back with its # ensured.
  for (const Case& c : cases) EXPECT_EQ(blend_colors(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
}

TEST(VscodeColour, LuminanceAndContrast) {
  EXPECT_EQ(rel_luminance("#ffffff"), 1.0);
  EXPECT_EQ(rel_luminance("#000000"), 0.0);
  // (1 + 0.05) / (0 + 0.05) = 21, and swapping the arguments must not change it.
  EXPECT_EQ(contrast_ratio("#ffffff", "#000000"), 21.0);
  EXPECT_EQ(contrast_ratio("#000000", "#ffffff"), 21.0);
  EXPECT_NEAR(rel_luminance("#808080"), 0.21586, 0.000005);
  // Text that is not six digits long has the luminance of black.
  EXPECT_EQ(rel_luminance("#12345"), 0.0);
  EXPECT_EQ(rel_luminance(""), 0.0);
  // 10/255 is below the 0.03928 threshold: the straight part of the curve.
  EXPECT_EQ(rel_luminance("#0a0a0a"), 10.0 / 255.0 / 12.92 * 0.2126 + 10.0 / 255.0 / 12.92 * 0.7152 +
                                          10.0 / 255.0 / 12.92 * 0.0722);
}

TEST(VscodeColour, WithContrastStepsTheLightness) {
  struct Case {
    std::string fg, bg;
    bool lighten;
    std::string want;
  } cases[] = {
      {"#777777", "#000000", true, "#777777"},   // passes at once
      {"#ffb4ab", "#000000", true, "#ffb3aa"},   // passes, still re-encoded
      {"#777777", "#ffffff", false, "#747474"},  // second attempt
      {"#3a3a3a", "#080809", true, "#797979"},   // 26th attempt
      {"#808080", "#808080", true, "#f4f4f4"},   // never: held at 0.96
      {"#808080", "#808080", false, "#171717"},
  };
  // The wanted values fit lightness steps of 0.01: 0x77 is 119/255 = 0.4667, one step down is
  // 0.4567, and times 255 that truncates to 116, or 0x74. The grey-on-grey rows show that the
  // result may still miss the contrast when the limit is reached.
  for (const Case& c : cases) EXPECT_EQ(with_contrast(c.fg, c.bg, c.lighten), c.want) << c.fg << " on " << c.bg;
}

TEST(VscodeColour, MutedInk) {
  // The number becomes the two alpha digits, 170 as aa and 204 as cc.
  EXPECT_EQ(muted_ink("#c4bfb8", "#080809", 170, true), "#c4bfb8aa");
  EXPECT_EQ(muted_ink("c4bfb8", "080809", 204, true), "#c4bfb8cc");
  // This ink is too dark on the background to be faded, so a lightened solid colour comes back
  // without alpha.
  EXPECT_EQ(muted_ink("#555555", "#080809", 170, true), "#787878");
  // A three-digit ink or background leaves the ink as it was given, with no alpha added.
  EXPECT_EQ(muted_ink("#abc", "#000000", 170, true), "#abc");
  EXPECT_EQ(muted_ink("#c4bfb8", "#000", 170, true), "#c4bfb8");
  // The whole ink is kept: a colour that carries an alpha gains another.
  EXPECT_EQ(muted_ink("#c4bfb8ff", "#080809", 170, true), "#c4bfb8ffaa");
}

TEST(VscodeColour, DarkTheme) {
  EXPECT_TRUE(is_dark_theme({}));
  EXPECT_FALSE(is_dark_theme({{"surface", "#ffffff"}}));
  EXPECT_FALSE(is_dark_theme({{"background", "#ff0000"}}));  // exactly one half
  // An empty background falls through to surface, but the malformed one in the next row does not:
  // it counts as dark although surface is white.
  EXPECT_TRUE(is_dark_theme({{"background", ""}, {"surface", "#000000"}}));
  EXPECT_TRUE(is_dark_theme({{"background", "white"}, {"surface", "#ffffff"}}));
}

// Every base the luminance can hand the power function: one ulp can move
// a 4.5:1 decision and with it a theme colour.
TEST(VscodeColour, PowerMatchesGoForEveryChannel) {
  std::string input;
  std::vector<double> got;
  // Channel 10 is 0.0392, under the 0.03928 threshold, and 11 is 0.0431, so 11 is the first that
  // needs the power function.
  for (int c = 11; c <= 255; ++c) {
    const double base = (c / 255.0 + 0.055) / 1.055;
    input += "pow " + bits(base) + " " + bits(2.4) + "\n";
    got.push_back(gomath::pow(base, 2.4));
  }
  const auto lines = testkit::split_lines(testkit::go_run("math.go", input));
  // This has to stop the test, because the loop below indexes lines by the size of got.
  ASSERT_EQ(lines.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(bits(got[i]), lines[i]) << "channel " << i + 11;
}

}  // namespace
}  // namespace accel::vscode
