// The k-means half of the quantizer: the Lab conversions against the same
// arithmetic run by Debian's python3 (tests/fixtures/celebi_oracle.py), and
// the rules that decide when a colour changes cluster.
#include "accel/quantize/wsmeans.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <sstream>

#include "accel/py/py.h"
#include "tests/testkit/python.h"

namespace accel::quantize {
namespace {

// A failed run is reported with its stderr but does not stop the test; the caller then compares
// against whatever was printed.
std::string oracle(const std::string& mode, const std::string& input) {
  testkit::RunOptions opts;
  opts.stdin_text = input;
  opts.timeout = std::chrono::milliseconds(120000);
  auto r = testkit::python_fixture("celebi_oracle.py", {mode}, {{"PATH", "/usr/bin:/bin"}}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The top byte stays 0, as pixels require; the tests add 0xff000000 themselves to make starting
// colours.
std::uint32_t word(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r << 16 | g << 8 | b; }

// The root is taken here, so the result is in the same Lab units as the threshold for changing
// cluster.
double lab_distance(std::uint32_t x, std::uint32_t y) {
  const Lab a = lab_from_int(x), b = lab_from_int(y);
  return std::sqrt((a.l - b.l) * (a.l - b.l) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b));
}

TEST(Wsmeans, LabConversionsMatchPython) {
  std::mt19937 gen(17);
  // Channel values 10 and 11 lie on either side of the point where the sRGB curve turns from
  // linear to power, near 10.3.
  std::vector<std::uint32_t> colours = {0, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0x0a0a0a, 0x0b0b0b, 0x808080};
  for (int i = 0; i < 300; ++i) colours.push_back(gen() & 0xffffff);
  // 8.0 and 7.999 take different branches for y in int_from_lab. -5 and 120 lie outside the normal
  // range of lightness, and NaN has to come out as a colour too.
  std::vector<Lab> labs = {{50.0, 0.0, 0.0},   {8.0, 0.0, 0.0},     {7.999, 3.0, -2.0}, {100.0, 120.0, -130.0},
                           {-5.0, 0.0, 0.0},   {120.0, -50.0, 40.0}, {NAN, NAN, NAN},    {30.0, 1e-9, -1e-9}};
  for (int i = 0; i < 300; ++i)
    labs.push_back({static_cast<double>(gen() % 100001) / 1000.0, static_cast<double>(gen() % 200001) / 1000.0 - 100,
                    static_cast<double>(gen() % 200001) / 1000.0 - 100});

  std::string input, want_text;
  std::string got;
  // Results are appended in the order of the input lines, so the two outputs can be compared as
  // one string. float_repr reads back to the same double, so equal text means equal values, not
  // merely close ones.
  for (std::uint32_t c : colours) {
    input += std::to_string(c) + "\n";
    const Lab lab = lab_from_int(c);
    got += py::float_repr(lab.l) + " " + py::float_repr(lab.a) + " " + py::float_repr(lab.b) + "\n";
  }
  for (const Lab& lab : labs) {
    input += py::float_repr(lab.l) + " " + py::float_repr(lab.a) + " " + py::float_repr(lab.b) + "\n";
    got += std::to_string(int_from_lab(lab)) + "\n";
  }
  EXPECT_EQ(got, oracle("convert", input));
}

TEST(Wsmeans, LabIgnoresAlphaAndRoundTripsWithinOneStep) {
  EXPECT_EQ(lab_from_int(0xff336699u), lab_from_int(0x00336699u));
  // NaN fails both threshold tests, passes through the linear branches and becomes 0 in each
  // channel.
  EXPECT_EQ(int_from_lab(Lab{NAN, NAN, NAN}), 0xff000000u);
  int changed = 0;
  // The step samples about 4100 colours and, not being a multiple of 256, varies the low channels
  // too.
  for (std::uint32_t c = 0; c < (1u << 24); c += 4099) {
    const std::uint32_t back = int_from_lab(lab_from_int(c));
    EXPECT_EQ(back >> 24, 0xffu);
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((c >> shift) & 0xff), b = static_cast<int>((back >> shift) & 0xff);
      EXPECT_LE(std::abs(a - b), 1) << std::hex << c;
    }
    changed += back != (c | 0xff000000u);
  }
  EXPECT_GT(changed, 0);  // the four-digit matrix is not the exact inverse
}

TEST(Wsmeans, EveryVectorFormGivesTheSameBits) {
  std::mt19937 gen(31);
  std::uniform_real_distribution<double> lab(-120.0, 120.0);
  // The sizes reach each loop. 1 to 3 go entirely to the scalar tail under AVX2, 12 takes one step
  // of eight and one of four, and 127 takes fifteen steps of eight, one of four and three single
  // columns.
  for (std::size_t k : {1u, 2u, 3u, 5u, 8u, 12u, 17u, 127u, 128u}) {
    std::vector<double> l(k), a(k), b(k), row(k);
    for (std::size_t j = 0; j < k; ++j) {
      l[j] = lab(gen), a[j] = lab(gen), b[j] = lab(gen);
      row[j] = j % 3 == 0 ? 400.0 : lab(gen) * lab(gen);  // some skipped, some NaN-free negatives
    }
    row[0] = 100.0;  // exactly the limit: skipped
    const detail::CentreColumns columns{l.data(), a.data(), b.data()};
    const Lab point{lab(gen), lab(gen), lab(gen)};
    std::vector<double> want(k), got(k);
    const double want_min =
        detail::masked_distances(detail::Lanes::Scalar, point, columns, row.data(), 100.0, want.data(), k);
    // Fixes the comparison as >=: with a plain > the first column, exactly at the limit, would get
    // a finite distance.
    EXPECT_TRUE(std::isinf(want[0]));
    for (auto lanes : {detail::Lanes::Sse2, detail::Lanes::Avx2}) {
      if (!detail::has_lanes(lanes)) continue;
      const double got_min = detail::masked_distances(lanes, point, columns, row.data(), 100.0, got.data(), k);
      EXPECT_EQ(got_min, want_min) << k;
      // Comparing bits is stricter than ==, which would accept 0.0 for -0.0.
      for (std::size_t j = 0; j < k; ++j) EXPECT_EQ(std::bit_cast<std::uint64_t>(got[j]),
                                                    std::bit_cast<std::uint64_t>(want[j])) << k << " " << j;
    }
  }
}

TEST(Wsmeans, EmptyInputs) {
  const std::uint32_t px[] = {1, 2, 3};
  const std::uint32_t start[] = {0xff000001u};
  EXPECT_TRUE(quantize_wsmeans({}, start, 128).empty());
  EXPECT_TRUE(quantize_wsmeans(px, {}, 128).empty());
}

// The first three values of random() after srandom(42688) are 0, 1 and 0
// modulo 3: the initial clusters of three distinct colours are 0, 1, 0.
TEST(Wsmeans, ClusterThatLosesItsColoursLeavesTheResult) {
  const std::uint32_t red = word(220, 20, 20), red2 = word(221, 20, 20), blue = word(20, 20, 220);
  // Three distinct colours and three starts give k = 3. red begins on its own centre at distance 0
  // and stays, while the other two begin with the wrong centre and move in the first round.
  const std::uint32_t px[] = {red, red2, blue, red, blue};
  const std::uint32_t start[] = {0xff000000u | red, 0xff000000u | blue, 0xff00ff00u};
  const ColourCounts got = quantize_wsmeans(px, start, 128);
  // red2 leaves blue's cluster and blue leaves red's; green keeps nothing.
  ASSERT_EQ(got.size(), 2u);
  std::uint32_t total = 0;
  for (const auto& c : got) {
    total += c.count;
    EXPECT_NE(c.argb, 0xff00ff00u);
    // Black is what the reset centre of an empty cluster would convert to, so its absence shows
    // that such clusters are left out.
    EXPECT_NE(c.argb, 0xff000000u);
  }
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(got[0].count, 2u);  // blue sorts first
  // red twice and red2 once share cluster 0.
  EXPECT_EQ(got[1].count, 3u);
}

TEST(Wsmeans, ColoursMoveOnlyWhenFourUnitsCloser) {
  // Two colours, clusters 0 and 1 at first; the second colour's own start
  // is farther from it than the first start is.
  const std::uint32_t p = word(100, 100, 100), q = word(105, 105, 105);
  const double to_p = lab_distance(q, p);
  std::uint32_t stays = 0, moves = 0;
  for (std::uint32_t g = 106; g < 200; ++g) {
    // How much nearer q is to p than to a grey start of its own. The windows keep clear of whole
    // numbers: 3.2 to 3.8 truncates to 3, which is not enough to move, and 4.5 to 5.5 truncates to
    // 4 or 5, which is.
    const double gain = lab_distance(q, word(g, g, g)) - to_p;
    if (!stays && gain > 3.2 && gain < 3.8) stays = word(g, g, g);
    if (!moves && gain > 4.5 && gain < 5.5) moves = word(g, g, g);
  }
  ASSERT_NE(stays, 0u);
  ASSERT_NE(moves, 0u);
  const std::uint32_t px[] = {p, q};
  {
    const std::uint32_t start[] = {0xff000000u | p, 0xff000000u | stays};
    // q stays, and its cluster's centre then becomes q itself, so both colours survive with one
    // pixel each.
    const ColourCounts got = quantize_wsmeans(px, start, 128);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].count + got[1].count, 2u);
  }
  {
    const std::uint32_t start[] = {0xff000000u | p, 0xff000000u | moves};
    const ColourCounts got = quantize_wsmeans(px, start, 128);
    // q joins p in the first round; cluster 1 is left empty and drops out.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].count, 2u);
  }
}

TEST(Wsmeans, ClustersOfTheSameColourAreMerged) {
  // Two neighbouring colours whose Lab values convert back to one colour:
  // in clusters 0 and 1 of their own they come out as one entry.
  std::uint32_t a = 0, b = 0;
  // The bound keeps c + step within 24 bits even for the largest step, 0x10000.
  for (std::uint32_t c = 0; c + 0x10000 < (1u << 24) && !a; c += 997) {
    // One step up in blue, green or red.
    for (std::uint32_t step : {1u, 0x100u, 0x10000u}) {
      if (int_from_lab(lab_from_int(c)) == int_from_lab(lab_from_int(c + step))) {
        a = c;
        b = c + step;
        break;
      }
    }
  }
  // b is checked rather than a because c + step cannot be 0, while a pair found at c = 0 would
  // leave a at 0.
  ASSERT_NE(b, 0u);
  const std::uint32_t far = word(10, 240, 10);
  // a and b start on their own centres at distance 0 and stay there; far starts in cluster 0 and
  // moves to its own start.
  const std::uint32_t px[] = {a, b, far, a};
  const std::uint32_t start[] = {0xff000000u | a, 0xff000000u | b, 0xff000000u | far};
  const ColourCounts got = quantize_wsmeans(px, start, 128);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& c : got) {
    // The merged entry has two pixels from a and one from b; the other entry is far.
    if (c.argb == int_from_lab(lab_from_int(a)))
      EXPECT_EQ(c.count, 3u);
    else
      EXPECT_EQ(c.count, 1u);
  }
}

}  // namespace
}  // namespace accel::quantize
