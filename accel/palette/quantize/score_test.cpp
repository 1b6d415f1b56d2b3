// The seed score: the fallback, the hue buckets (truncated for the
// population, nearest for the lookup), the chroma weights and the order of
// equal scores.
#include "accel/palette/quantize/score.h"

#include <gtest/gtest.h>

namespace accel::quantize {

using colour::Hct;

namespace {

Hct hct(double hue, double chroma, std::uint32_t argb) { return Hct{hue, chroma, 50.0, argb}; }

TEST(Score, FallbackWithoutAUsableColour) {
  EXPECT_EQ(score_first({}), kFallbackSeed);
  EXPECT_EQ(kFallbackSeed, 0xff4285f4u);
  // Greys: chroma below 5 everywhere.
  EXPECT_EQ(score_first({{0xff000000u, 10}, {0xff808080u, 500}, {0xff828282u, 300}, {0xffffffffu, 7}}),
            kFallbackSeed);
}

TEST(Score, OneColourWins) {
  EXPECT_EQ(score_first({{0xffff0000u, 1}}), 0xffff0000u);
  EXPECT_EQ(score_first({{0xff00aa44u, 16384}}), 0xff00aa44u);
  // A chromatic colour beats a larger grey one.
  EXPECT_EQ(score_first({{0xff7f7f7fu, 9000}, {0xff2050d0u, 100}}), 0xff2050d0u);
}

TEST(Score, ScoresAndChromaWeights) {
  // One colour per row, each alone in the map: p = count / (count + 1e-5).
  struct Case {
    double chroma;
    bool candidate;
    double weight;
  } cases[] = {{4.999999, false, 0}, {5.0, true, 0.1}, {47.9, true, 0.1}, {48.0, true, 0.3}, {90.0, true, 0.3}};
  for (const Case& c : cases) {
    const Hct h[] = {hct(120.0, c.chroma, 0xff00ff00u)};
    const std::uint32_t n[] = {1000};
    const auto got = detail::ranked(h, n);
    ASSERT_EQ(got.size(), c.candidate ? 1u : 0u) << c.chroma;
    if (!c.candidate) continue;
    double total = 0.00001;
    total += 1000.0;
    const double p = 1000.0 / total;
    EXPECT_LT(p, 1.0);
    EXPECT_EQ(got[0].score, (c.chroma - 48.0) * c.weight + (p * 100.0) * 0.7) << c.chroma;
  }
}

TEST(Score, HueBucketsTruncateForPopulationAndRoundForLookup) {
  // Hue 359.6 is counted in bucket 359 but reads bucket 0, which also sees
  // bucket 14 (spread over 0..29); bucket 359's reading would not.
  const Hct h[] = {hct(359.6, 48.0, 1), hct(14.5, 4.0, 2), hct(200.0, 4.0, 3)};
  const std::uint32_t n[] = {100, 300, 600};
  const auto got = detail::ranked(h, n);
  ASSERT_EQ(got.size(), 1u);
  double total = 0.00001;
  for (std::uint32_t c : n) total += static_cast<double>(c);
  const double excited0 = (0.0 + 300.0 / total) + 100.0 / total;  // bucket 14 first, then 359
  EXPECT_EQ(got[0].score, (excited0 * 100.0) * 0.7);

  // Hue 14.5 reads bucket 14 (halves to even): it sees 359.6's bucket 359
  // (spread over 345..14) and its own.
  const Hct g[] = {hct(359.6, 4.0, 1), hct(14.5, 48.0, 2)};
  const std::uint32_t m[] = {100, 300};
  const auto got2 = detail::ranked(g, m);
  ASSERT_EQ(got2.size(), 1u);
  total = 0.00001 + 100.0 + 300.0;
  EXPECT_EQ(got2[0].score, (((0.0 + 300.0 / total) + 100.0 / total) * 100.0) * 0.7);
  // Hue 15.5 reads 16, which bucket 359 does not reach.
  const Hct f[] = {hct(359.6, 4.0, 1), hct(15.5, 48.0, 2)};
  total = 0.00001 + 100.0 + 300.0;
  EXPECT_EQ(detail::ranked(f, m)[0].score, ((0.0 + 300.0 / total) * 100.0) * 0.7);
}

TEST(Score, RareColoursAreDropped) {
  // 1 pixel in 1000 around its hue: proportion 0.001, not a candidate.
  const Hct h[] = {hct(10.0, 80.0, 1), hct(180.0, 30.0, 2)};
  const std::uint32_t n[] = {1, 999};
  const auto got = detail::ranked(h, n);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argb, 2u);
}

TEST(Score, EqualScoresKeepAscendingOrder) {
  const Hct h[] = {hct(90.0, 60.0, 0xff112233u), hct(90.0, 60.0, 0xff445566u), hct(270.0, 20.0, 0xff000001u)};
  const std::uint32_t n[] = {50, 50, 50};
  const auto got = detail::ranked(h, n);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].argb, 0xff112233u);
  EXPECT_EQ(got[1].argb, 0xff445566u);
  EXPECT_EQ(got[0].score, got[1].score);
  EXPECT_EQ(got[2].argb, 0xff000001u);
}

}  // namespace
}  // namespace accel::quantize
