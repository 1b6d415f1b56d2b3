// Wu's box cutting: the cumulative moments against sums taken pixel by
// pixel, the cut search and the stopping rules.
#include "accel/palette/quantize/wu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace accel::quantize {
namespace {

std::vector<std::uint8_t> random_rgb(std::size_t pixels, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (auto& v : rgb) v = static_cast<std::uint8_t>(gen() & 0xff);
  return rgb;
}

struct Brute {
  std::uint64_t weight = 0;
  std::int64_t r = 0, g = 0, b = 0;
  double squares = 0;
};

// The sums over the pixels whose histogram cell lies inside the box.
Brute brute(const std::vector<std::uint8_t>& rgb, const Box& box) {
  Brute s;
  for (std::size_t p = 0; p + 2 < rgb.size(); p += 3) {
    const int r = rgb[p], g = rgb[p + 1], b = rgb[p + 2];
    const int cr = (r >> 3) + 1, cg = (g >> 3) + 1, cb = (b >> 3) + 1;
    if (cr <= box.r0 || cr > box.r1 || cg <= box.g0 || cg > box.g1 || cb <= box.b0 || cb > box.b1) continue;
    s.weight += 1;
    s.r += r;
    s.g += g;
    s.b += b;
    s.squares += r * r + g * g + b * b;
  }
  return s;
}

TEST(Wu, BoxSumsEqualPixelSums) {
  const auto rgb = random_rgb(5000, 7);
  const Moments m = Moments::of(rgb);
  const Box boxes[] = {
      {0, 32, 0, 32, 0, 32}, {0, 16, 0, 32, 0, 32}, {5, 9, 3, 30, 0, 1}, {31, 32, 31, 32, 31, 32},
      {10, 10, 0, 32, 0, 32},  // empty
      {2, 27, 11, 19, 6, 24},
  };
  for (const Box& box : boxes) {
    const Brute want = brute(rgb, box);
    EXPECT_EQ(vol(box, m.weight), want.weight);
    EXPECT_EQ(vol(box, m.red), want.r);
    EXPECT_EQ(vol(box, m.green), want.g);
    EXPECT_EQ(vol(box, m.blue), want.b);
    EXPECT_EQ(vol(box, m.squares), want.squares);  // integers, exact in doubles
  }
  // Cells with a zero coordinate stay empty.
  for (int a = 0; a < kHistogramSide; ++a)
    for (int b = 0; b < kHistogramSide; ++b) {
      EXPECT_EQ(m.weight[static_cast<std::size_t>(cell_index(0, a, b))], 0u);
      EXPECT_EQ(m.red[static_cast<std::size_t>(cell_index(a, 0, b))], 0);
      EXPECT_EQ(m.squares[static_cast<std::size_t>(cell_index(a, b, 0))], 0.0);
    }
}

TEST(Wu, BottomPlusTopIsTheLowerPart) {
  const auto rgb = random_rgb(3000, 11);
  const Moments m = Moments::of(rgb);
  const Box box{3, 29, 1, 25, 7, 31};
  for (Axis axis : {Axis::Red, Axis::Green, Axis::Blue}) {
    for (int p : {8, 12, 20}) {
      Box lower = box;
      if (axis == Axis::Red) lower.r1 = p;
      if (axis == Axis::Green) lower.g1 = p;
      if (axis == Axis::Blue) lower.b1 = p;
      EXPECT_EQ(bottom(box, axis, m.red) + top(box, axis, p, m.red), vol(lower, m.red));
      EXPECT_EQ(bottom(box, axis, m.weight) + top(box, axis, p, m.weight), vol(lower, m.weight));
    }
  }
}

TEST(Wu, VarianceOfTheWholeBox) {
  const auto rgb = random_rgb(100, 3);
  const Moments m = Moments::of(rgb);
  const Box all{0, 32, 0, 32, 0, 32};
  const Brute s = brute(rgb, all);
  const double dr = static_cast<double>(s.r), dg = static_cast<double>(s.g), db = static_cast<double>(s.b);
  EXPECT_EQ(variance(m, all), s.squares - ((dr * dr + dg * dg) + db * db) / static_cast<double>(s.weight));
}

TEST(Wu, EqualCutScoresKeepTheLowerPosition) {
  // Red cells 1 and 3 hold pixels, cell 2 none: cutting at 1 or at 2 makes
  // the same halves, so the same score.
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 10; ++i) rgb.insert(rgb.end(), {3, 100, 100});
  for (int i = 0; i < 10; ++i) rgb.insert(rgb.end(), {20, 100, 100});
  const Moments m = Moments::of(rgb);
  const Box all{0, 32, 0, 32, 0, 32};
  const Cut cut = maximize(m, all, Axis::Red, 1, 32, vol(all, m.red), vol(all, m.green), vol(all, m.blue),
                           vol(all, m.weight));
  EXPECT_EQ(cut.position, 1);
  EXPECT_GT(cut.score, 0.0);
  // Along green everything is in one cell: no cut leaves pixels on both sides.
  const Cut none = maximize(m, all, Axis::Green, 1, 32, vol(all, m.red), vol(all, m.green), vol(all, m.blue),
                            vol(all, m.weight));
  EXPECT_EQ(none.position, -1);
  EXPECT_EQ(none.score, 0.0);
}

TEST(Wu, StartingColours) {
  // One colour: every cut fails, one box, its mean.
  std::vector<std::uint8_t> one;
  for (int i = 0; i < 50; ++i) one.insert(one.end(), {200, 30, 61});
  EXPECT_EQ(wu_colours(Moments::of(one), 128), std::vector<std::uint32_t>{0xffc81e3du});

  // Two colours in one cell cannot be cut apart; the mean 10.5 truncates.
  std::vector<std::uint8_t> cell = {10, 0, 0, 11, 0, 0};
  EXPECT_EQ(wu_colours(Moments::of(cell), 128), std::vector<std::uint32_t>{0xff0a0000u});

  // Three far-apart colours: three boxes, then nothing left to cut.
  std::vector<std::uint8_t> three = {250, 0, 0, 0, 250, 0, 0, 0, 250, 250, 0, 0};
  auto colours = wu_colours(Moments::of(three), 128);
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(colours, (std::vector<std::uint32_t>{0xff0000fau, 0xff00fa00u, 0xfffa0000u}));

  // Noise fills every one of the boxes, and no more.
  EXPECT_EQ(wu_colours(Moments::of(random_rgb(16384, 5)), 128).size(), 128u);
  EXPECT_EQ(wu_colours(Moments::of(random_rgb(16384, 5)), 16).size(), 16u);
}

// The 32-bit cells give the same boxes and colours, up to the most pixels
// they hold: there every channel's sum of a white image is just under
// 2^32, past what a signed cell would hold.
TEST(Wu, NarrowCellsGiveTheSameColours) {
  for (unsigned seed : {5u, 9u}) {
    const auto rgb = random_rgb(16384, seed);
    EXPECT_EQ(wu_colours(NarrowMoments::of(rgb), 128), wu_colours(Moments::of(rgb), 128)) << seed;
  }
  std::vector<std::uint8_t> skewed;
  for (int i = 0; i < 3000; ++i) skewed.insert(skewed.end(), {250, 250, static_cast<std::uint8_t>(i % 7)});
  for (int i = 0; i < 40; ++i) skewed.insert(skewed.end(), {0, static_cast<std::uint8_t>(i * 6), 200});
  EXPECT_EQ(wu_colours(NarrowMoments::of(skewed), 128), wu_colours(Moments::of(skewed), 128));

  std::vector<std::uint8_t> white((kNarrowPixels - 1) * 3, 255);
  const NarrowMoments narrow = NarrowMoments::of(white);
  const Box all{0, 32, 0, 32, 0, 32};
  EXPECT_EQ(narrow.red[static_cast<std::size_t>(cell_index(32, 32, 32))], 255u * (kNarrowPixels - 1));
  EXPECT_EQ(wu_colours(narrow, 128), std::vector<std::uint32_t>{0xffffffffu});
  EXPECT_EQ(wu_colours(Moments::of(white), 128), std::vector<std::uint32_t>{0xffffffffu});
  EXPECT_EQ(variance(Moments::of(white), all), 0.0);
  white.insert(white.end(), {255, 255, 255});
  EXPECT_THROW(NarrowMoments::of(white), std::length_error);
}

}  // namespace
}  // namespace accel::quantize
