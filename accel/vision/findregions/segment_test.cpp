/*
 * Checks segment, PointSet and the sort beneath them against outside references: OpenCV run
 * through Python for the labels, and the standard library's own algorithms for the order of equal
 * keys. The fixtures come from seeded generators, so each run sees the same input. Small hand-made
 * images cover the cases where a threshold of zero or below decides the result.
 */
#include "accel/vision/findregions/segment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "accel/vision/findregions/filters.h"
#include "accel/vision/findregions/sort.h"
#include "accel/vision/findregions/test_support.h"

namespace accel::findregions {
namespace {

using namespace testing;

TEST(Segment, LabelsMatchOpenCvsGraphSegmentation) {
  const region::Mat fixtures[] = {shapes(60, 45, 21), noise(30, 25, 22), shapes(33, 70, 23)};
  for (const region::Mat& f : fixtures) {
    for (const Mat& img : {bgr_to_hsv(f), bgr_to_lab(f)}) {
      for (const auto& [k, sigma] : std::vector<std::pair<int, float>>{{3000, 0.6f}, {300, 0.8f}, {0, 0.6f}}) {
        // The 100 passed to OpenCV below has to equal the minimum size written into segment, which
        // takes no such argument.
        const Segmentation s = segment(img, k, sigma);
        const std::string want = with_cv2(
            fmt::format("g = cv2.ximgproc.segmentation.createGraphSegmentation({}, {}, 100)\n"
                        "print(*g.processImage(img).reshape(-1))\n",
                        static_cast<double>(sigma), k),
            img);
        EXPECT_EQ(join(s.labels) + "\n", want) << f.width << "x" << f.height << " k " << k;
        // Labels are dense from 0, so the highest one plus 1 must be the count.
        EXPECT_EQ(s.count, *std::max_element(s.labels.begin(), s.labels.end()) + 1);
      }
    }
  }
}

TEST(Segment, EdgeCases) {
  // A single pixel has no edges, so sorting and both merge passes have nothing to do and the pixel
  // still gets label 0.
  const Segmentation one = segment(uniform(1, 1, 1, 2, 3), 3000, 0.6f);
  EXPECT_EQ(one.count, 1);
  // With k = 0 the thresholds start at 0, and edges of weight 0 still merge because the comparison
  // is <=.
  EXPECT_EQ(segment(uniform(12, 9, 9, 9, 9), 0, 0.6f).count, 1);
  EXPECT_EQ(segment(uniform(12, 9, 9, 9, 9), 5, 0.6f).count, 1);
  // A negative k merges nothing and skips every weight-0 edge afterwards.
  const Segmentation neg = segment(uniform(12, 9, 9, 9, 9), -1, 0.6f);
  EXPECT_EQ(neg.count, 12 * 9);
  EXPECT_EQ(neg.labels[5], 5);

  // A 10 x 5 block (50 pixels) of another colour on a 20 x 20 field: with
  // k = 0 both stay apart after merging; the small pass joins them.
  region::Mat img = uniform(20, 20, 0, 0, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) img.data[static_cast<std::size_t>((y * 20 + x) * 3)] = 200;
  EXPECT_EQ(segment(img, 0, 0.0f).count, 1);
}

TEST(Segment, PointSetJoinsSmallerUnderLarger) {
  PointSet s(4);
  s.join(0, 1);  // equal sizes: the second under the first
  EXPECT_EQ(s.find(1), 0);
  // Here the first argument is the smaller tree (1 against 2), which takes the other branch of
  // join and brings root 0 to size 3.
  s.join(2, 0);  // 2 is smaller: under 0
  EXPECT_EQ(s.find(2), 0);
  EXPECT_EQ(s.size(0), 3);
  s.join(0, 3);
  EXPECT_EQ(s.find(3), 0);
}

// order records the starting position, and equality compares both fields, so two records with
// equal keys in swapped places fail the test.
struct Rec {
  int key;
  int order;
  friend bool operator==(const Rec&, const Rec&) = default;
};

TEST(Introsort, OrdersEqualKeysAsTheGnuLibrary) {
  auto check = [](std::vector<Rec> v, const std::string& what) {
    std::vector<Rec> want = v;
    std::sort(want.begin(), want.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
    introsort(v, [](const Rec& r) { return r.key; });
    EXPECT_EQ(v, want) << what;
  };
  Lcg g(31);
  // Lengths up to 40 cross 16, the point above which introsort partitions instead of only
  // inserting. Four distinct keys make ties frequent.
  for (int n = 0; n <= 40; ++n) {
    std::vector<Rec> v;
    for (int i = 0; i < n; ++i) v.push_back({static_cast<int>(g.next() % 4), i});
    check(v, fmt::format("length {}", n));
  }
  std::vector<Rec> big;
  for (int i = 0; i < 1000; ++i) big.push_back({static_cast<int>(g.next() % 7), i});
  check(big, "1000 records");
  std::vector<Rec> same;
  for (int i = 0; i < 300; ++i) same.push_back({1, i});
  check(same, "all equal");

  // A median-of-three killer: pivots always near the smallest, so the
  // depth limit runs out and the heap sort finishes ranges.
  const int n = 1024;
  std::vector<int> keys(n);
  // The sequence starts 0, 512, 512, 1, 2, 514; taken modulo 50 below it becomes 0, 12, 12, 1, 2,
  // 14, which adds ties to the pattern.
  for (int i = 0; i < n / 2; ++i) {
    keys[static_cast<std::size_t>(2 * i)] = i % 2 == 0 ? i : n / 2 + i - 1;
    keys[static_cast<std::size_t>(2 * i + 1)] = i % 2 == 0 ? n / 2 + i : i;
  }
  std::vector<Rec> killer;
  for (int i = 0; i < n; ++i) killer.push_back({keys[static_cast<std::size_t>(i)] % 50, i});
  check(killer, "killer");
  std::vector<Rec> organ;
  // Keys climb from 0 to 299 and fall from 300 to 1, so 1 to 299 each occur twice, far apart.
  for (int i = 0; i < 600; ++i) organ.push_back({i < 300 ? i : 600 - i, i});
  check(organ, "organ pipe");
}

TEST(Introsort, HeapSortAlone) {
  Lcg g(7);
  // 0 and 1 take the early return. Even sizes have a last parent with a single child, which
  // adjust_heap handles in a branch of its own, so even and odd sizes are both needed.
  for (int m : {0, 1, 2, 3, 16, 17, 64, 65}) {
    std::vector<Rec> v;
    for (int i = 0; i < m; ++i) v.push_back({static_cast<int>(g.next() % 5), i});
    std::vector<Rec> want = v;
    // What the GNU library's introsort falls back to.
    std::partial_sort(want.begin(), want.end(), want.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
    detail::heap_sort(v.data(), m, [](const Rec& r) { return r.key; });
    EXPECT_EQ(v, want) << m;
  }
}

}  // namespace
}  // namespace accel::findregions
