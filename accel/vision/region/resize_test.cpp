/*
 * Compares the resizer with cv2 by giving one list of cases to a Python script and to resize(),
 * then matching SHA-1 digests of the pixels. No image crosses between the two sides: both build
 * the same noise from a formula and a seed, so the two copies of that formula must stay equal. The
 * other tests need no Python; they check rounding ties, the windowed variant against the whole
 * image, and the weight tables against values worked out by hand.
 */
#include "accel/vision/region/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accel/vision/region/script.h"
#include "tests/testkit/python.h"

namespace accel::region::resize {
namespace {

// A noisy image both sides can make: sample (x, y, c) of image `seed`.
Mat noise(std::uint64_t w, std::uint64_t h, std::uint32_t cn, std::uint64_t seed) {
  Mat m;
  m.width = w;
  m.height = h;
  m.channels = cn;
  m.data.resize(w * h * cn);
  // The products are 64-bit because x, y, c and seed are, as with np.uint64 in kNoise; 32-bit
  // products would wrap and give other pixels.
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (std::uint64_t c = 0; c < cn; ++c)
        m.data[(y * w + x) * cn + c] =
            static_cast<std::uint8_t>(((x * 2654435761u + y * 40503u + c * 97u + seed * 7u) >> 7) & 255u);
  return m;
}

constexpr const char* kNoise = R"(
import hashlib, sys
import cv2
import numpy as np
def noise(w, h, cn, seed):
    y, x, c = np.mgrid[0:h, 0:w, 0:cn].astype(np.uint64)
    return (((x * 2654435761 + y * 40503 + c * 97 + seed * 7) >> 7) & 255).astype(np.uint8)
)";

// Hashes the pixels without the shape, which is why EqualsCv2Resize compares width and height
// separately.
std::string digest(const Mat& m) {
  return script::sha1_hex(std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
}

struct Case {
  std::uint64_t w, h;
  std::uint32_t cn;
  std::uint64_t tw, th;
  int mode;  // 0 area, 1 Lanczos-4
};

TEST(Resize, EqualsCv2Resize) {
  const std::vector<Case> cases = {
      // Halving, every channel count (the 2 x 2 rule and its exception).
      {64, 48, 1, 32, 24, 0}, {64, 48, 2, 32, 24, 0}, {64, 48, 3, 32, 24, 0}, {64, 48, 4, 32, 24, 0},
      {65, 47, 3, 32, 23, 0},
      // Thirds, and 5 to 2.
      {30, 27, 3, 10, 9, 0}, {31, 28, 1, 10, 9, 0}, {5, 5, 1, 2, 2, 0}, {25, 10, 3, 10, 4, 0},
      // Fractional shrinking, and enlarging in area mode.
      {100, 70, 1, 37, 29, 0}, {100, 70, 2, 37, 29, 0}, {100, 70, 3, 37, 29, 0}, {100, 70, 4, 37, 29, 0},
      {10, 7, 3, 20, 14, 0}, {10, 7, 3, 23, 15, 0}, {40, 7, 3, 13, 15, 0}, {7, 40, 1, 15, 13, 0},
      // Lanczos-4 up and down.
      {50, 40, 1, 123, 77, 1}, {50, 40, 2, 123, 77, 1}, {50, 40, 3, 123, 77, 1}, {50, 40, 4, 123, 77, 1},
      {123, 77, 3, 50, 40, 1}, {123, 77, 1, 61, 39, 1}, {64, 48, 3, 128, 96, 1}, {64, 48, 3, 32, 24, 1},
      // Narrow sources: every tap reads the few columns there are.
      {1, 20, 3, 7, 30, 1}, {1, 20, 3, 7, 30, 0}, {3, 2, 3, 200, 100, 1}, {2, 300, 3, 64, 9600, 1},
      // The same size, and the screen sizes.
      {33, 21, 3, 33, 21, 0}, {33, 21, 3, 33, 21, 1}, {1921, 10, 3, 1920, 10, 0}, {1921, 10, 3, 1920, 10, 1},
      {3840, 2160, 3, 1920, 1080, 0}, {3840, 2160, 3, 1920, 1080, 1},
  };
  std::string input;
  // The index goes along as the seed, so each case gets its own noise and answer line i belongs to
  // case i.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    input += fmt::format("{} {} {} {} {} {} {}\n", c.w, c.h, c.cn, c.tw, c.th, c.mode, i);
  }
  // The script drops the last piece of the split, which is empty after the final newline and would
  // not unpack into seven numbers.
  auto lines = testkit::split_lines(testkit::python(std::string(kNoise) + R"(
for line in sys.stdin.read().split("\n")[:-1]:
    w, h, cn, tw, th, mode, seed = map(int, line.split())
    out = cv2.resize(noise(w, h, cn, seed), (tw, th), interpolation=cv2.INTER_LANCZOS4 if mode else cv2.INTER_AREA)
    print(hashlib.sha1(np.ascontiguousarray(out).tobytes()).hexdigest())
)",
                                                    input));
  // Must stop the test on a short answer, since the loop below indexes lines by case.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Mat out = resize(noise(c.w, c.h, c.cn, i), c.tw, c.th, c.mode);
    EXPECT_EQ(out.width, c.tw);
    EXPECT_EQ(out.height, c.th);
    EXPECT_EQ(digest(out), lines[i]) << fmt::format("{}x{}x{} -> {}x{} mode {}", c.w, c.h, c.cn, c.tw, c.th, c.mode);
  }
}

TEST(Resize, HalvingTiesDependOnTheChannelCount) {
  for (std::uint32_t cn : {1u, 2u, 3u, 4u}) {
    Mat m;
    m.width = 2;
    m.height = 2;
    m.channels = cn;
    // Per channel the block is 0, 0 over 1, 1.
    m.data.assign(4 * cn, 0);
    std::fill(m.data.begin() + 2 * cn, m.data.end(), 1);
    Mat out = resize(m, 1, 1, 0);
    // The mean is (0 + 0 + 1 + 1) / 4 = 0.5, an exact tie: two channels must round it down to 0,
    // while one, three and four round it up to 1.
    EXPECT_EQ(out.data, Pixels(cn, cn == 2 ? 0 : 1)) << cn << " channels";
  }
}

TEST(Resize, WindowEqualsTheCropOfTheWhole) {
  Mat src = noise(37, 23, 3, 5);
  for (int mode : {0, 1}) {
    Mat whole = resize(src, 91, 57, mode);
    // Columns 13 to 52 and rows 7 to 36 touch no edge of the 91 x 57 image, so a wrong offset on
    // either axis shows.
    Mat part = resize_window(src, 91, 57, mode, 13, 7, 40, 30);
    ASSERT_EQ(part.width, 40u);
    for (std::uint64_t y = 0; y < 30; ++y)
      for (std::uint64_t b = 0; b < 40 * 3; ++b)
        ASSERT_EQ(part.data[y * 120 + b], whole.data[(y + 7) * 91 * 3 + 13 * 3 + b]) << mode << " " << y << " " << b;
  }
}

TEST(Lanczos4, WeightsOfAFractionOfZeroAndAHalf) {
  // The sentinel dominates: tap 3 takes the whole fixed-point weight.
  auto w = interpolate_lanczos4(0.0f);
  // The other seven weights only have to round to 0 once scaled by 2048; they need not be exactly
  // 0.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::nearbyint(w[i] * 2048.0f), i == 3 ? 2048.0f : 0.0f) << i;
  auto h = interpolate_lanczos4(0.5f);
  float sum = 0;
  for (float v : h) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  // One half lies midway between taps 3 and 4, so both must carry the same weight.
  EXPECT_EQ(h[3], h[4]);
}

TEST(AreaTab, FiveToTwo) {
  auto t = area_tab(5, 2, 1, 2.5);
  // Each target cell spans 2.5 source cells: two whole ones weigh 1 / 2.5 = 0.4 and the half one
  // 0.5 / 2.5 = 0.2. Source 2 straddles the border and appears twice, hence six entries for five
  // cells.
  ASSERT_EQ(t.size(), 6u);
  const float want[] = {0.4f, 0.4f, 0.2f, 0.2f, 0.4f, 0.4f};
  const std::int64_t si[] = {0, 1, 2, 2, 3, 4};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(t[i].alpha, want[i]) << i;
    EXPECT_EQ(t[i].si, si[i]) << i;
    EXPECT_EQ(t[i].di, i < 3 ? 0 : 1) << i;
  }
}

}  // namespace
}  // namespace accel::region::resize
