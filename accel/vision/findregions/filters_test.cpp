/*
 * Checks the image operations in two ways: against literal results for small inputs, and against
 * OpenCV itself, by running a Python script on the same input and comparing the printed text. The
 * OpenCV comparisons are exact, so a changed rounding or order of float operations can make them
 * fail. The literal cases cover one-pixel planes, a NaN sigma, borders and rounding ties.
 */
#include "accel/vision/findregions/filters.h"

#include <gtest/gtest.h>

#include <bit>

#include <fmt/format.h>

#include "accel/vision/findregions/test_support.h"

namespace accel::findregions {
namespace {

using namespace testing;

TEST(Filters, HsvAndLabOfKnownColours) {
  struct Case {
    std::uint8_t b, g, r;
    // An empty lab list means that only the HSV result of that colour is checked.
    std::vector<int> hsv, lab;
  };
  const Case cases[] = {
      {77, 77, 77, {0, 0, 77}, {}},
      {0, 0, 255, {0, 255, 255}, {}},
      {0, 255, 0, {60, 255, 255}, {}},
      {255, 0, 0, {120, 255, 255}, {}},
      {0, 0, 0, {0, 0, 0}, {0, 128, 128}},
      {255, 255, 255, {0, 0, 255}, {255, 128, 128}},
  };
  for (const Case& c : cases) {
    const region::Mat px = uniform(1, 1, c.b, c.g, c.r);
    const Mat hsv = bgr_to_hsv(px);
    // The unary plus turns each byte into an int, which prints as a number and not as a character.
    EXPECT_EQ(std::vector<int>(hsv.data.begin(), hsv.data.end()), c.hsv) << +c.b << " " << +c.g << " " << +c.r;
    if (!c.lab.empty()) {
      const Mat lab = bgr_to_lab(px);
      EXPECT_EQ(std::vector<int>(lab.data.begin(), lab.data.end()), c.lab);
    }
  }
}

TEST(Filters, ColourConversionsMatchOpenCv) {
  // Every colour of a 4096-pixel sample grid plus noise.
  region::Mat img = noise(64, 80, 11);
  // The three base-16 digits of i give red, green and blue, each times 17 to span 0 to 255: i =
  // 291 has the digits 1, 2, 3, so red 17, green 34, blue 51. The image has 5120 pixels, so the
  // last 1024 stay noise.
  for (std::size_t i = 0; i < 4096; ++i) {
    img.data[i * 3] = static_cast<std::uint8_t>((i & 15) * 17);
    img.data[i * 3 + 1] = static_cast<std::uint8_t>(((i >> 4) & 15) * 17);
    img.data[i * 3 + 2] = static_cast<std::uint8_t>((i >> 8) * 17);
  }
  const std::string want = with_cv2(R"(
for code in (cv2.COLOR_BGR2HSV, cv2.COLOR_BGR2Lab):
    print(*cv2.cvtColor(img, code).reshape(-1))
)",
                                    img);
  const Mat hsv = bgr_to_hsv(img), lab = bgr_to_lab(img);
  EXPECT_EQ(join(hsv.data) + "\n" + join(lab.data) + "\n", want);
}

TEST(Filters, KernelSizesAndWeights) {
  // 0.8 * 8 + 1 = 7.4 rounds to 7; for sigma 0.6 below, 5.8 rounds to 6 and is raised to the odd
  // 7.
  EXPECT_EQ(kernel_size(0.8f, 100), 7);
  EXPECT_EQ(kernel_size(0.0f, 100), 1);
  EXPECT_EQ(kernel_size(0.8f, 1), 1);
  EXPECT_EQ(kernel_size(-2.0f, 100), 1);
  EXPECT_EQ(kernel_size(std::bit_cast<float>(0x7fc00000u), 100), 1);
  EXPECT_EQ(kernel_size(0.6f, 100), 7);
  EXPECT_EQ(kernel_size(0.5f, 100), 5);
  EXPECT_EQ(gaussian_kernel(1, 0.0), std::vector<float>{1.0f});

  std::string ours, script = "import sys, numpy as np, cv2\n";
  for (const auto& [n, sigma] : std::vector<std::pair<int, double>>{{5, 0.6}, {7, 0.8}, {9, 1.1}, {3, 0.25}, {25, 3.0}}) {
    // Weights are compared as bit patterns, so a difference in the last bit fails.
    for (float w : gaussian_kernel(n, sigma)) ours += fmt::format("{:08x} ", std::bit_cast<std::uint32_t>(w));
    ours += "\n";
    script += fmt::format(
        "print(' '.join('%08x' % v for v in cv2.getGaussianKernel({}, {}, ktype=cv2.CV_32F).reshape(-1).view(np.uint32)) + ' ')\n",
        n, sigma);
  }
  EXPECT_EQ(ours, testkit::python(script));
}

TEST(Filters, ScharrMatchesOpenCv) {
  struct Case {
    std::int64_t w, h;
  };
  for (const Case c : {Case{37, 23}, Case{1, 9}, Case{9, 1}, Case{2, 2}}) {
    region::Mat img = noise(static_cast<std::uint64_t>(c.w), static_cast<std::uint64_t>(c.h), 12);
    // Three-channel noise cut to its first w * h bytes serves as one plane for both sides.
    img.channels = 1;
    img.data.resize(static_cast<std::size_t>(c.w * c.h));
    std::string ours;
    for (Axis a : {Axis::x, Axis::y}) {
      std::vector<int> v;
      for (float f : scharr({img.data.begin(), img.data.end()}, c.w, c.h, a)) v.push_back(static_cast<int>(f));
      ours += join(v) + "\n";
    }
    EXPECT_EQ(ours, with_cv2("print(*cv2.Scharr(img, cv2.CV_32F, 1, 0).reshape(-1).astype(int))\n"
                             "print(*cv2.Scharr(img, cv2.CV_32F, 0, 1).reshape(-1).astype(int))\n",
                             img))
        << c.w << "x" << c.h;
  }
  // The border rule's consequences.
  const std::vector<std::uint8_t> column = {3, 90, 12};
  for (float v : scharr(column, 1, 3, Axis::x)) EXPECT_EQ(v, 0.0f);
  const std::vector<std::uint8_t> row = {3, 90, 12};
  // The single row stands in for the rows above and below, so the weights add up to 16 and the
  // middle is 16 * (12 - 3). At each end the mirrored neighbour equals the real one, 90, which
  // gives 0.
  EXPECT_EQ(scharr(row, 3, 1, Axis::x), (std::vector<float>{0.0f, 16.0f * 9, 0.0f}));
}

TEST(Filters, RotationOfOnePixel) {
  Box b1, b2;
  const Affine fwd = rotate_forward(1, 1, &b1);
  EXPECT_EQ(b1.width, 4);
  EXPECT_EQ(b1.height, 4);
  // The way back starts from the first box, so the round trip ends in a box larger than the
  // original plane.
  rotate_backward(b1.width, b1.height, &b2);
  EXPECT_EQ(b2.width, 7);
  EXPECT_EQ(b2.height, 7);
  // The pixel lands in the middle of its box, spread over the four
  // samples around the centre.
  const std::vector<float> out = warp_affine({100.0f}, 1, 1, fwd, 4, 4);
  float sum = 0;
  for (float v : out) sum += v;
  EXPECT_GT(sum, 0.0f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[15], 0.0f);
  auto planes = image_texture_planes(uniform(1, 1, 5, 6, 7));
  ASSERT_TRUE(planes);
  EXPECT_EQ(planes->size(), 24u);
}

TEST(Filters, WarpByIdentityAndShift) {
  const std::vector<float> src = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(warp_affine(src, 3, 2, Affine{{{1, 0, 0}, {0, 1, 0}}}, 3, 2), src);
  // One column to the right: the first column reads from outside, 0.
  EXPECT_EQ(warp_affine(src, 3, 2, Affine{{{1, 0, 1}, {0, 1, 0}}}, 3, 2), (std::vector<float>{0, 1, 2, 0, 4, 5}));
}

TEST(Filters, TexturePlanesAndTheirNormalisation) {
  std::vector<std::vector<float>> out;
  texture_planes({-2.0f, 0.0f, 3.5f}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (std::vector<float>{0.0f, 0.0f, 3.5f}));
  // The negative part keeps its sign: -2 stays -2.
  EXPECT_EQ(out[1], (std::vector<float>{-2.0f, 0.0f, 0.0f}));

  EXPECT_EQ(normalise({7.5f, 7.5f, 7.5f}), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(normalise({0.0f, 0.0f}), (std::vector<std::uint8_t>{0, 0}));
  // Zero lies halfway, at 127.5, and the tie goes to the even 128.
  EXPECT_EQ(normalise({-10.0f, 0.0f, 10.0f}), (std::vector<std::uint8_t>{0, 128, 255}));

  EXPECT_EQ(saturate_u8(2.5f), 2);
  EXPECT_EQ(saturate_u8(3.5f), 4);
  EXPECT_EQ(saturate_u8(-7.0f), 0);
  EXPECT_EQ(saturate_u8(300.0f), 255);
  // 300 clamps to 255, but 3e9 does not fit an int32 and gives 0.
  EXPECT_EQ(saturate_u8(3e9f), 0);
  EXPECT_EQ(saturate_u8(std::bit_cast<float>(0x7fc00000u)), 0);
}

}  // namespace
}  // namespace accel::findregions
