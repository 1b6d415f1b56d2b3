#include "accel/vision/findregions/search.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "accel/vision/findregions/test_support.h"

namespace accel::findregions {
namespace {

using namespace testing;

std::string listing(const std::vector<Rect>& rs) {
  std::string s;
  for (const Rect& r : rs) s += fmt::format("{} {} {} {}\n", r.x, r.y, r.width, r.height);
  return s;
}

// One fresh python3 process a call: OpenCV ranks with the process-wide
// rand(), which a second search in the same process would continue.
std::string opencv_search(const region::Mat& img, int k, int step, float sigma) {
  return with_cv2(fmt::format(R"(
ss = cv2.ximgproc.segmentation.createSelectiveSearchSegmentation()
ss.setBaseImage(img)
ss.switchToSelectiveSearchFast({}, {}, {})
for r in ss.process():
    print(*r)
)",
                              k, step, static_cast<double>(sigma)),
                  img);
}

// Tiles of two colours: every segment alike, so the similarities differ
// in their last bits at most (the rotated texture planes sample each tile
// at another offset).
region::Mat tiles(std::uint64_t n, std::uint64_t side) {
  region::Mat m{region::Pixels(n * side * n * side * 3), n * side, n * side, 3};
  for (std::uint64_t y = 0; y < n * side; ++y)
    for (std::uint64_t x = 0; x < n * side; ++x) {
      const bool dark = ((x / side) + (y / side)) % 2 == 0;
      std::uint8_t* p = &m.data[(y * n * side + x) * 3];
      p[0] = dark ? 20 : 220;
      p[1] = dark ? 40 : 200;
      p[2] = dark ? 60 : 180;
    }
  return m;
}

TEST(SelectiveSearch, MatchesOpenCvsFastMode) {
  struct Case {
    const char* name;
    region::Mat img;
    int k, step;
    float sigma;
  };
  const Case cases[] = {
      {"shapes 64x48", shapes(64, 48, 1), 3000, 50, 0.6f},
      {"shapes 50x70 low k", shapes(50, 70, 2), 300, 100, 0.8f},
      {"noise 40x30 low k", noise(40, 30, 3), 50, 25, 0.5f},
  };
  for (const Case& c : cases) {
    auto got = selective_search(c.img, c.k, c.step, c.sigma);
    ASSERT_TRUE(got) << c.name;
    EXPECT_GT(got->size(), 5u) << c.name;
    EXPECT_EQ(listing(*got), opencv_search(c.img, c.k, c.step, c.sigma)) << c.name;
  }
}

TEST(SelectiveSearch, EdgeCases) {
  const region::Mat flat = uniform(30, 20, 10, 200, 30);
  EXPECT_EQ(listing(*selective_search(flat, 3000, 50, 0.6f)), "0 0 30 20\n");
  EXPECT_TRUE(selective_search(shapes(30, 20, 4), 3000, -1, 0.6f)->empty());

  const region::Mat img = shapes(48, 40, 5);
  EXPECT_EQ(listing(*selective_search(img, 500, 50, 0.6f)), listing(*selective_search(img, 500, 50, 0.6f)));
  // Nearly equal similarities everywhere: still one answer, run after run.
  const region::Mat t = tiles(6, 10);
  const std::string once = listing(*selective_search(t, 50, 50, 0.0f));
  EXPECT_EQ(listing(*selective_search(t, 50, 50, 0.0f)), once);
  EXPECT_NE(once.find("0 0 60 60\n"), std::string::npos);

  // One row: no neighbour pairs, so every segment is ranked on its own.
  const region::Mat row = noise(300, 1, 6);
  auto rs = *selective_search(row, 10, 5, 0.0f);
  for (const Rect& r : rs) EXPECT_EQ(r.height, 1);
  EXPECT_EQ(listing(rs), opencv_search(row, 10, 5, 0.0f));
}

TEST(SelectiveSearch, RectUnionAndEmptiness) {
  const Rect a{2, 3, 4, 5}, b{10, 1, 2, 2}, empty{7, 7, 0, 9};
  EXPECT_EQ(a | b, (Rect{2, 1, 10, 7}));
  EXPECT_EQ(a | empty, a);
  EXPECT_EQ(empty | b, b);
  EXPECT_TRUE((Rect{0, 0, 3, -1}).empty());
}

TEST(SelectiveSearch, StrategyOfSizeAndFill) {
  Strategy s({{Kind::size, 1.0f}, {Kind::fill, 1.0f}}, 100);
  s.sizes = {10, 20};
  s.rects = {Rect{0, 0, 5, 2}, Rect{5, 0, 5, 4}};
  // size 1 - 30/100 = 0.7; fill 1 - (40 - 30)/100 = 0.9; mean 0.8.
  EXPECT_FLOAT_EQ(s.get(0, 1), 0.8f);
  s.merge(0, 1);
  EXPECT_EQ(s.rects[0], (Rect{0, 0, 10, 4}));
  EXPECT_EQ(s.rects[1], s.rects[0]);
}

}  // namespace
}  // namespace accel::findregions
