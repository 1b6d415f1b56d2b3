#include "accel/palette/material/terminal_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace accel::material::script {
namespace {

TEST(TerminalSteps, FourthLowestReading) {
  const std::vector<std::pair<int, double>> readings = {{1, 50}, {2, 10}, {2, 99}, {3, 70}, {5, 20}, {9, 1}};
  // Indices 1..6: 50, 10 (the first pair wins), 70, default 40, 20, default 40.
  EXPECT_EQ(fourth_lowest_reading(readings, 1, 7, 40), 40);
  // Indices 9..14: 1 and five defaults of 34.
  EXPECT_EQ(fourth_lowest_reading(readings, 9, 15, 34), 34);
  const std::vector<std::pair<int, double>> spread = {{1, 6}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}};
  EXPECT_EQ(fourth_lowest_reading(spread, 1, 7, 0), 4);
}

TEST(TerminalSteps, FourthLowestOrdersNanAsPythonDoes) {
  // sorted([3, nan, 1, 5, 2, 4]) == [3, nan, 1, 2, 4, 5] in CPython.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<int, double>> r = {{1, 3}, {2, nan}, {3, 1}, {4, 5}, {5, 2}, {6, 4}};
  EXPECT_EQ(fourth_lowest_reading(r, 1, 7, 0), 2);
}

constexpr GradientStop kStops[6] = {{"bg", 0.0}, {"s1", 0.2}, {"s2", 0.4}, {"s3", 0.6}, {"s4", 0.8}, {"s5", 1.0}};

Dict colours() {
  Dict d;
  d.set("bg", "#000000");
  d.set("s1", "#101010");
  d.set("s2", "#202020");
  d.set("s3", "#303030");
  d.set("s4", "#FF0000");
  d.set("s5", "#FFFFFF");
  return d;
}

TEST(TerminalSteps, GradientHex) {
  Dict d = colours();
  EXPECT_EQ(gradient_hex(kStops, d, 0.5), "#282828");
  EXPECT_EQ(gradient_hex(kStops, d, -1), "#000000");
  // Beyond the last stop the last segment extrapolates, digits and all.
  EXPECT_EQ(gradient_hex(kStops, d, 2.0), "#FF5FA5FA");
  EXPECT_EQ(gradient_hex(kStops, d, 1e300), "#FF" + std::string("76FDB9795A49C80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000") + "76FDB9795A49C80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000");
  Dict down = colours();
  down.set("s4", "#FFFFFF");
  down.set("s5", "#000000");
  EXPECT_EQ(gradient_hex(kStops, down, 2.0), "#-4FB-4FB-4FB");

  // At or below the first threshold the first colour comes back as it stands.
  Dict odd = colours();
  odd.set("bg", "not a colour");
  EXPECT_EQ(gradient_hex(kStops, odd, 0.0), "not a colour");

  // Missing stops read as the two fallback greys.
  Dict sparse;
  sparse.set("s3", "#303030");
  EXPECT_EQ(gradient_hex(kStops, sparse, 0.5), "#252525");
  EXPECT_EQ(gradient_hex(kStops, sparse, 0.3), "#222222");  // #1a1a1a to #2a2a2a, halfway
}

TEST(TerminalSteps, GradientHexFailures) {
  Dict d = colours();
  d.set("s3", "#GG0000");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gradient_hex(kStops, d, 0.5));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ValueError: invalid literal for int() with base 16: 'GG'"),
            std::string::npos);

  // An infinite channel is Python's OverflowError; a NaN one reads as 0.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gradient_hex(kStops, colours(), std::numeric_limits<double>::infinity()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "OverflowError: cannot convert float infinity to integer\n"),
            std::string::npos);
  Dict flat = colours();
  flat.set("s4", "#000000");
  flat.set("s5", "#000000");
  EXPECT_EQ(gradient_hex(kStops, flat, std::numeric_limits<double>::infinity()), "#000000");
}

}  // namespace
}  // namespace accel::material::script
