/*
 * Compares the region measures with references that Python computes while the tests run, using cv2
 * and NumPy. Inputs are either written to the script's standard input or rebuilt there from the
 * same formula, and the script prints one line per case, which is matched as text against the C++
 * result. The image tests depend on photo and kPhoto giving identical pixels, so the two must
 * change together. Edge cases with simple answers, such as tiny samples and clamped regions, are
 * checked against literals instead.
 */
#include "accel/vision/region/measures.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <vector>

#include "accel/runtime/py/py.h"
#include "accel/vision/region/searches.h"
#include "tests/testkit/python.h"

namespace accel::region::script {
namespace {

// A photograph-like test image both sides can make: flat patches, gradients
// and a little texture, blue, green, red.
Mat photo(std::uint64_t w, std::uint64_t h) {
  Mat m;
  m.width = w;
  m.height = h;
  m.channels = 3;
  m.data.resize(w * h * 3);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = &m.data[(y * w + x) * 3];
      // Remainders 2 and 3 share the last branch, so the textured patch covers two of the four
      // values. At x = 23, y = 0 the patch is 1 and the pixel is 69, 0, 90.
      const std::uint64_t patch = (x / 23 + y / 17) % 4;
      if (patch == 0) {
        p[0] = 30, p[1] = 140, p[2] = 200;
      } else if (patch == 1) {
        p[0] = static_cast<std::uint8_t>((x * 3 + y) % 256), p[1] = static_cast<std::uint8_t>((y * 2) % 256), p[2] = 90;
      } else {
        p[0] = static_cast<std::uint8_t>(200 - (x * y) % 40), p[1] = static_cast<std::uint8_t>(60 + (x % 7) * 9),
        p[2] = static_cast<std::uint8_t>(20 + ((x + y) / 9) % 50);
      }
    }
  return m;
}

// Computes in int64 and narrows to uint8 only at the end, so products such as x * y do not wrap
// early. The test scripts are appended to this text and use its imports.
constexpr const char* kPhoto = R"(
import sys
import cv2
import numpy as np
def photo(w, h):
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    patch = (x // 23 + y // 17) % 4
    b = np.where(patch == 0, 30, np.where(patch == 1, (x * 3 + y) % 256, 200 - (x * y) % 40))
    g = np.where(patch == 0, 140, np.where(patch == 1, (y * 2) % 256, 60 + (x % 7) * 9))
    r = np.where(patch == 0, 200, np.where(patch == 1, 90, 20 + ((x + y) // 9) % 50))
    return np.stack([b, g, r], axis=-1).astype(np.uint8)
)";

// Walks the rows in the order of NumPy's reshape(-1, 3), because seeded centre picks and float
// sums both depend on the order of the samples.
std::vector<float> samples_of(const Mat& m, const Span& s) {
  std::vector<float> out;
  for (std::uint64_t y = s.y0; y < s.y1; ++y)
    for (std::uint64_t x = s.x0; x < s.x1; ++x)
      for (int j = 0; j < 3; ++j) out.push_back(m.data[(y * m.width + x) * 3 + j]);
  return out;
}

TEST(KMeans, DominantColourEqualsCv2Kmeans) {
  const Mat img = photo(640, 360);
  std::vector<Region> regions;
  // The steps spread the regions over the image and past its edges. For i = 12 the region is x
  // 544, y 306, 104 wide and 118 high, which reaches 648 and 424 and is cut to 640 and 360.
  for (int i = 0; i < 30; ++i) regions.push_back({(i * 97) % 600 - 20, (i * 53) % 330, 20 + (i * 37) % 180, 10 + (i * 29) % 120});
  std::string input;
  for (const auto& r : regions) {
    Span s = clamp_region(img.width, img.height, r);
    input += fmt::format("{} {} {} {}\n", s.x0, s.y0, s.x1, s.y1);
  }
  auto lines = testkit::split_lines(testkit::python(std::string(kPhoto) + R"(
img = photo(640, 360)
for line in sys.stdin.read().split("\n")[:-1]:
    x0, y0, x1, y1 = map(int, line.split())
    data = img[y0:y1, x0:x1].reshape(-1, 3).astype(np.float32)
    cv2.setRNGSeed(0)
    compactness, labels, centers = cv2.kmeans(data, 3, None, (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 10, 1.0), 10, cv2.KMEANS_PP_CENTERS)
    c = centers[np.argmax(np.bincount(labels.flatten(), minlength=3))]
    print("#%02x%02x%02x" % (int(c[2]), int(c[1]), int(c[0])), repr(compactness))
)",
                                                    input));
  // Stops the test here if the script printed too little, since the loop below indexes lines by
  // region.
  ASSERT_EQ(lines.size(), regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    auto samples = samples_of(img, clamp_region(img.width, img.height, regions[i]));
    // A new generator for each region matches the script, which seeds cv2 again before every call.
    // Sharing one would make each result depend on the regions before it.
    Rng rng;
    KMeans km = kmeans(samples, rng);
    EXPECT_EQ(colour_of_samples(samples) + " " + py::float_repr(km.compactness), lines[i]) << "region " << i;
  }
}

TEST(KMeans, UniformRegionsAndTinyOnes) {
  // The centre is the float sum times float(1 / count), which can land just
  // under the value: what cv2.kmeans gives decides.
  auto lines = testkit::split_lines(testkit::python(R"(
import cv2, numpy as np
for n in (3, 24, 60000):
    data = np.full((n, 3), 128, np.float32)
    cv2.setRNGSeed(0)
    _, labels, centers = cv2.kmeans(data, 3, None, (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 10, 1.0), 10, cv2.KMEANS_PP_CENTERS)
    c = centers[np.argmax(np.bincount(labels.flatten(), minlength=3))]
    print("#%02x%02x%02x" % (int(c[2]), int(c[1]), int(c[0])))
)"));
  ASSERT_EQ(lines.size(), 3u);
  const std::size_t counts[] = {3, 24, 60000};
  for (int i = 0; i < 3; ++i) {
    std::vector<float> samples(counts[i] * 3, 128.0f);
    EXPECT_EQ(colour_of_samples(samples), lines[i]) << counts[i];
  }
  // cv2.kmeans needs at least as many samples as clusters, so inputs of fewer than three have no
  // reference and are checked by hand. The samples are blue, green, red while the text is red
  // first: 10, 20, 30 becomes 1e140a.
  EXPECT_EQ(colour_of_samples(std::vector<float>{}), "#000000");
  EXPECT_EQ(colour_of_samples(std::vector<float>{10, 20, 30}), "#1e140a");
  // The means are 10.5, 20.5 and 31, and dropping the fractions gives 0a, 14 and 1f.
  EXPECT_EQ(colour_of_samples(std::vector<float>{10, 20, 30, 11, 21, 32}), "#1f140a") << "truncated means";
}

TEST(Rng, FirstOutputsAfterSeedZero) {
  Rng rng;
  // State 0xFFFFFFFF: (0xFFFFFFFF * 4164903690 + 0) mod 2^64, low 32 bits.
  const std::uint64_t s1 = 0xFFFFFFFFull * 4164903690ull;
  EXPECT_EQ(rng.next(), static_cast<std::uint32_t>(s1));
  // The high half of the previous state is carried into the next step, so the second output checks
  // more than the 32 bits that next returns.
  const std::uint64_t s2 = (s1 & 0xFFFFFFFFu) * 4164903690ull + (s1 >> 32);
  EXPECT_EQ(rng.next(), static_cast<std::uint32_t>(s2));
  // A double takes two steps, the first as the high half.
  Rng a, b;
  // Declarators in one declaration are evaluated left to right, so hi surely holds the first step.
  const std::uint64_t hi = b.next(), lo = b.next();
  EXPECT_EQ(a.uniform(), std::ldexp(static_cast<double>((hi << 32) | lo), -64));
}

TEST(PairwiseF32, EqualsNumpySumOfFloat32) {
  std::string input;
  std::vector<std::vector<float>> arrays;
  std::vector<std::size_t> lengths;
  // NumPy adds fewer than 8 values in a plain loop, up to 128 in eight running sums, and splits
  // longer arrays in two. Lengths 0 to 300 cross both limits, and 10007 needs repeated splitting.
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  lengths.push_back(10007);
  for (std::size_t n : lengths) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7919 + n * 31) % 1000) / 7.0f + 0.1f;
    arrays.push_back(v);
  }
  auto lines = testkit::split_lines(testkit::python(R"(
import numpy as np
for n in list(range(301)) + [10007]:
    i = np.arange(n, dtype=np.int64)
    v = (((i * 7919 + n * 31) % 1000).astype(np.float32) / np.float32(7.0) + np.float32(0.1)).astype(np.float32)
    print(repr(float(np.sum(v, dtype=np.float32))))
)"));
  ASSERT_EQ(lines.size(), lengths.size());
  for (std::size_t k = 0; k < lengths.size(); ++k)
    EXPECT_EQ(py::float_repr(pairwise_f32(arrays[k])), lines[k]) << "length " << lengths[k];
}

TEST(LumaGrid, EqualsAFloat32Reference) {
  struct Case {
    std::uint64_t w, h, cell;
  };
  // In turn: a last column of cells holding one real pixel column (1921 = 80 * 24 + 1), partial
  // cells on both axes, a cell larger than the image, and an exact fit without padding.
  const std::vector<Case> cases = {{1921, 40, 24}, {97, 61, 8}, {30, 20, 64}, {48, 48, 24}};
  std::string input;
  for (const auto& c : cases) input += fmt::format("{} {} {}\n", c.w, c.h, c.cell);
  // The reference repeats the last row and column to fill partial cells. Luma is summed in float32
  // row by row and then into the cell's total, an order that fixes the rounding, while the colours
  // are summed as integers first. np.rint sends halves to the even number.
  auto lines = testkit::split_lines(testkit::python(std::string(kPhoto) + R"(
for line in sys.stdin.read().split("\n")[:-1]:
    w, h, n = map(int, line.split())
    img = photo(w, h).astype(np.int64)
    C, R = max(1, -(-w // n)), max(1, -(-h // n))
    ys = np.minimum(np.arange(R * n), h - 1); xs = np.minimum(np.arange(C * n), w - 1)
    pad = img[ys][:, xs]
    luma = ((pad[..., 0] * 3735 + pad[..., 1] * 19235 + pad[..., 2] * 9798 + 16384) >> 15).astype(np.float32)
    out = [[], [], [], [], []]
    for cr in range(R):
        for cc in range(C):
            tl, tq = np.float32(0), np.float32(0)
            for r in range(cr * n, (cr + 1) * n):
                row = luma[r, cc * n:(cc + 1) * n]
                tl = np.float32(tl + np.sum(row, dtype=np.float32))
                tq = np.float32(tq + np.sum(row * row, dtype=np.float32))
            block = pad[cr * n:(cr + 1) * n, cc * n:(cc + 1) * n]
            area = np.float32(n * n)
            vals = [tl, tq] + [np.float32(int(block[..., k].sum())) for k in (2, 1, 0)]
            for k, v in enumerate(vals):
                out[k].append(int(np.rint(np.float32(v / area))))
    print(C, R, " ".join(",".join(map(str, o)) for o in out))
)",
                                                    input));
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    LumaGrid g = luma_grid(photo(cases[i].w, cases[i].h), cases[i].cell);
    auto join = [](const std::vector<std::int64_t>& v) {
      std::string s;
      for (auto x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
      return s;
    };
    EXPECT_EQ(fmt::format("{} {} {} {} {} {} {}", g.columns, g.rows, join(g.luma), join(g.luma_sq), join(g.red),
                          join(g.green), join(g.blue)),
              lines[i])
        << cases[i].w << "x" << cases[i].h << " cell " << cases[i].cell;
  }
  EXPECT_EQ(luma_grid(photo(1921, 24), 24).columns, 81u);
  // Two pixels of luma 2 and 3 in a cell of 2 x 2 (edge repeated): 2.5 -> 2.
  Mat half;
  half.width = 2;
  half.height = 1;
  half.channels = 3;
  // Grey pixels keep their value as luma because the three weights add up to 32768, the divisor of
  // the 15-bit shift.
  half.data = {2, 2, 2, 3, 3, 3};
  EXPECT_EQ(luma_grid(half, 2).luma, std::vector<std::int64_t>{2});
}

TEST(Clamp, RegionsOutsideAndAtTheLimits) {
  struct Case {
    Region r;
    Span want;
  };
  // A negative x moves to 0 without shortening the width, a size of 0 counts as 1, and a start
  // past the image lands on its far edge. The INT64_MAX case needs an end computed without signed
  // overflow.
  const std::vector<Case> cases = {
      {{-500, 0, 300, 10}, {0, 0, 300, 10}},
      {{1920, 0, 300, 10}, {1920, 0, 1920, 10}},
      {{100, 100, 0, 0}, {100, 100, 101, 101}},
      {{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX}, {1920, 1080, 1920, 1080}},
      {{1800, 1000, 300, 200}, {1800, 1000, 1920, 1080}},
  };
  for (const auto& c : cases) {
    Span s = clamp_region(1920, 1080, c.r);
    EXPECT_EQ(std::vector<std::uint64_t>({s.x0, s.y0, s.x1, s.y1}),
              std::vector<std::uint64_t>({c.want.x0, c.want.y0, c.want.x1, c.want.y1}))
        << c.r.x << "," << c.r.y;
  }
  EXPECT_TRUE(clamp_region(1920, 1080, {1920, 0, 300, 10}).empty());
}

}  // namespace
}  // namespace accel::region::script
