/*
 * Checks the weights first on cases that can be worked out by hand, then over a grid of 300 input
 * and 64 output sizes. The grid test also demands the same windows and weights as the separate
 * bicubic_coefficients of the palette code, so a change to either one shows up here.
 */
#include "accel/theming/sddm/pillow_bicubic.h"

#include <gtest/gtest.h>

#include "accel/palette/pixels/internal/coefficients.h"

namespace accel::sddm::pillow_bicubic {
namespace {

TEST(PillowBicubic, TheWorkedCases) {
  auto identity = coeffs(10, 10);
  ASSERT_EQ(identity.size(), 10u);
  EXPECT_EQ(identity[0].start, 0u);
  EXPECT_EQ(identity[0].weights, (std::vector<std::int64_t>{4194304, 0, 0}));
  // Samples 1 to 7 have a full window of four, from i - 1 to i + 3. At 8 the end would be 11 and
  // is cut to 10.
  for (std::size_t i = 1; i < 8; ++i) {
    EXPECT_EQ(identity[i].start, i - 1);
    EXPECT_EQ(identity[i].weights, (std::vector<std::int64_t>{0, 4194304, 0, 0})) << i;
  }

  auto down = coeffs(1920, 48);
  EXPECT_EQ(down[0].start, 0u);
  EXPECT_EQ(down[0].weights.size(), 100u);

  for (const Entry& e : coeffs(10, 48)) EXPECT_LE(e.weights.size(), 4u);

  // A single input sample gets the full weight whatever the kernel gives, because of the division
  // by the total.
  for (std::size_t out : {1u, 3u, 48u}) {
    for (const Entry& e : coeffs(1, out)) {
      EXPECT_EQ(e.start, 0u);
      EXPECT_EQ(e.weights, std::vector<std::int64_t>{4194304});
    }
  }
}

TEST(PillowBicubic, InvariantsAndTheColourGenerationsWeights) {
  for (std::size_t in = 1; in <= 300; ++in) {
    for (std::size_t out = 1; out <= 64; ++out) {
      auto mine = coeffs(in, out);
      auto theirs = pixels::detail::bicubic_coefficients(static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out));
      ASSERT_EQ(mine.size(), out);
      ASSERT_EQ(theirs.size(), out);
      for (std::size_t i = 0; i < out; ++i) {
        const Entry& e = mine[i];
        ASSERT_LE(e.start + e.weights.size(), in) << in << "->" << out << " at " << i;
        if (i > 0) {
          ASSERT_GE(e.start, mine[i - 1].start);
        }
        std::int64_t sum = 0;
        for (auto w : e.weights) sum += w;
        // Rounding moves a weight by at most one half, so n weights can drift from 4194304 by n /
        // 2.
        ASSERT_NEAR(static_cast<double>(sum), 4194304.0, static_cast<double>(e.weights.size()) / 2 + 1) << in << "->" << out << " at " << i;
        ASSERT_EQ(e.start, theirs[i].first) << in << "->" << out << " at " << i;
        ASSERT_EQ(e.weights, std::vector<std::int64_t>(theirs[i].weights.begin(), theirs[i].weights.end()))
            << in << "->" << out << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace accel::sddm::pillow_bicubic
