// The k-means half of the quantizer: the Lab conversions against the same
// arithmetic run by Debian's python3 (tests/fixtures/celebi_oracle.py), and
// the rules that decide when a colour changes cluster.
#include "accel/palette/quantize/wsmeans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <unordered_map>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "accel/runtime/py/py.h"
#include "accel/palette/quantize/celebi.h"
#include "accel/palette/quantize/glibc_rand.h"
#include "accel/palette/quantize/wu.h"
#include "tests/testkit/python.h"

namespace accel::quantize {
namespace {

// A failing script is only recorded, with its stderr as the message; what it printed is still
// returned, so the caller's comparison runs on it as well.
std::string oracle(const std::string& mode, const std::string& input) {
  testkit::RunOptions opts;
  opts.stdin_text = input;
  opts.timeout = std::chrono::milliseconds(120000);
  auto r = testkit::python_fixture("celebi_oracle.py", {mode}, {{"PATH", "/usr/bin:/bin"}}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Nothing is masked, so each channel must be 0 to 255: a larger one would run into the channel
// above it. The alpha byte stays 0.
std::uint32_t word(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r << 16 | g << 8 | b; }

// The root is taken because the rule for moving a colour is stated in plain Lab units, not in
// squares.
double lab_distance(std::uint32_t x, std::uint32_t y) {
  const Lab a = lab_from_int(x), b = lab_from_int(y);
  return std::sqrt((a.l - b.l) * (a.l - b.l) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b));
}

TEST(Wsmeans, LabConversionsMatchPython) {
  std::mt19937 gen(17);
  // The greys 10 and 11 lie on either side of the bend in the sRGB curve: 10/255 is about 0.039
  // and takes the linear piece, 11/255 is about 0.043 and takes the power piece.
  std::vector<std::uint32_t> colours = {0, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0x0a0a0a, 0x0b0b0b, 0x808080};
  for (int i = 0; i < 300; ++i) colours.push_back(gen() & 0xffffff);
  // L 8 and 7.999 stand at the point where the CIELAB inverse changes from its cube to its
  // straight line. Others leave the sRGB gamut, fall outside 0 to 100 in L, or are not numbers.
  std::vector<Lab> labs = {{50.0, 0.0, 0.0},   {8.0, 0.0, 0.0},     {7.999, 3.0, -2.0}, {100.0, 120.0, -130.0},
                           {-5.0, 0.0, 0.0},   {120.0, -50.0, 40.0}, {NAN, NAN, NAN},    {30.0, 1e-9, -1e-9}};
  // L runs from 0 to 100, a and b from -100 to 100, in steps of 0.001. Braced initialisers are
  // evaluated left to right, so the three draws give the same cases in every run.
  for (int i = 0; i < 300; ++i)
    labs.push_back({static_cast<double>(gen() % 100001) / 1000.0, static_cast<double>(gen() % 200001) / 1000.0 - 100,
                    static_cast<double>(gen() % 200001) / 1000.0 - 100});

  std::string input, want_text;
  std::string got;
  // Both loops append one line a case to the request and to the answer in the same order, so the
  // outputs compare as whole texts, digit for digit and with no tolerance.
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

// The batch's cube root is its own: every colour there is, with an alpha
// byte and an odd tail, must come out as lab_from_int's pow makes it.
TEST(Wsmeans, BatchLabConversionGivesTheSameBitsForEveryColour) {
  // An odd size leaves a tail behind any even number of lanes. It does not divide 2^24 either:
  // 4099 full batches leave a last one of 9 colours.
  constexpr std::uint32_t kBatch = 4093;
  std::vector<std::uint32_t> words(kBatch);
  std::vector<Lab> got(kBatch);
  std::size_t differing = 0;
  std::uint32_t first_differing = 0;
  for (std::uint32_t from = 0; from < (1u << 24); from += kBatch) {
    const std::uint32_t count = std::min(kBatch, (1u << 24) - from);
    for (std::uint32_t i = 0; i < count; ++i) words[i] = (from + i) | ((from + i) % 7 == 0 ? 0xff000000u : 0u);
    detail::labs_from_ints(words.data(), count, got.data());
    for (std::uint32_t i = 0; i < count; ++i) {
      const Lab want = lab_from_int(words[i]);
      // Bits are compared because == would take -0.0 for 0.0. Only the first differing word is
      // kept, so a broken conversion gives one message instead of millions.
      if (std::bit_cast<std::array<std::uint64_t, 3>>(want) != std::bit_cast<std::array<std::uint64_t, 3>>(got[i]) &&
          differing++ == 0)
        first_differing = words[i];
    }
  }
  EXPECT_EQ(differing, 0u) << "first at " << std::hex << first_differing;
}

TEST(Wsmeans, LabIgnoresAlphaAndRoundTripsWithinOneStep) {
  EXPECT_EQ(lab_from_int(0xff336699u), lab_from_int(0x00336699u));
  EXPECT_EQ(int_from_lab(Lab{NAN, NAN, NAN}), 0xff000000u);
  int changed = 0;
  // 4099 is 0x1003, so a step adds 3 to blue and 16 to green, with carries; 4094 colours spread
  // over the cube are tried.
  for (std::uint32_t c = 0; c < (1u << 24); c += 4099) {
    const std::uint32_t back = int_from_lab(lab_from_int(c));
    EXPECT_EQ(back >> 24, 0xffu);
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((c >> shift) & 0xff), b = static_cast<int>((back >> shift) & 0xff);
      EXPECT_LE(std::abs(a - b), 1) << std::hex << c;
    }
    // The alpha bits are set on c because `back` is opaque; without them each colour would count
    // as changed.
    changed += back != (c | 0xff000000u);
  }
  EXPECT_GT(changed, 0);  // the four-digit matrix is not the exact inverse
}

TEST(Wsmeans, EveryVectorFormFindsTheSameNearest) {
  std::mt19937 gen(31);
  std::uniform_real_distribution<double> lab(-120.0, 120.0);
  // Sizes around the two doubles of an SSE2 register and the four of an AVX2 one: 8, 12 and 128
  // fill groups of four, 5 and 17 leave one centre over, 127 leaves three.
  for (std::size_t k : {1u, 2u, 3u, 5u, 8u, 12u, 17u, 127u, 128u}) {
    for (int ties = 0; ties < 3; ++ties) {
      std::vector<double> l(k), a(k), b(k);
      for (std::size_t j = 0; j < k; ++j) l[j] = lab(gen), a[j] = lab(gen), b[j] = lab(gen);
      const Lab point{lab(gen), lab(gen), lab(gen)};
      // A centre repeated later, in the other lane pair or the tail, ties
      // with the nearest (ties 1) or is the only one after it (ties 2).
      std::vector<double> d(k);
      // The smallest distance is later compared bit for bit, so the terms must be added in this
      // order; another grouping could round differently.
      auto dist = [&](std::size_t j) {
        const double dl = point.l - l[j], da = point.a - a[j], db = point.b - b[j];
        return dl * dl + da * da + db * db;
      };
      for (std::size_t j = 0; j < k; ++j) d[j] = dist(j);
      const auto nearest = static_cast<std::size_t>(std::min_element(d.begin(), d.end()) - d.begin());
      if (ties != 0 && k > 2) {
        // With k = 8 and the nearest at 6, ties 2 copies it to (6 + 5) % 8 = 3 and then swaps it
        // to 0, so equal centres stand at 0 and 3. With k = 5 the copy would fall on the nearest
        // itself, and no tie is made.
        const std::size_t copy = ties == 1 ? k - 1 : (nearest + 5) % k;
        if (copy != nearest) l[copy] = l[nearest], a[copy] = a[nearest], b[copy] = b[nearest];
        if (ties == 2) std::swap(l[0], l[nearest]), std::swap(a[0], a[nearest]), std::swap(b[0], b[nearest]);
        for (std::size_t j = 0; j < k; ++j) d[j] = dist(j);
      }
      // Sorting keeps repeated values, so with a tie sorted[1] equals sorted[0], as `second` has
      // to report.
      std::vector<double> sorted = d;
      std::sort(sorted.begin(), sorted.end());
      const auto earliest = static_cast<std::size_t>(std::find(d.begin(), d.end(), sorted[0]) - d.begin());
      const detail::CentreColumns columns{l.data(), a.data(), b.data()};
      for (auto lanes : {detail::Lanes::Scalar, detail::Lanes::Sse2, detail::Lanes::Avx2}) {
        if (!detail::has_lanes(lanes)) continue;
        const detail::Nearest got = detail::nearest_two(lanes, point, columns, k);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.first), std::bit_cast<std::uint64_t>(sorted[0])) << k;
        EXPECT_EQ(got.second, k > 1 ? sorted[1] : INFINITY) << k;
        EXPECT_EQ(got.index, earliest) << k << " ties " << ties;
      }
    }
  }
}

// The k-means as its rules read, every distance computed in every
// iteration: what the pruned search must give colour for colour.
ColourCounts plain_wsmeans(const std::vector<std::uint32_t>& pixels, const std::vector<std::uint32_t>& starting) {
  std::vector<std::uint32_t> words;
  std::vector<std::int64_t> counts;
  // A new colour takes the next index and a repeated one keeps its own, so `words` is in order of
  // first appearance. The random draws below are handed out in that order; another order would
  // give other initial clusters.
  std::unordered_map<std::uint32_t, std::size_t> index;
  for (std::uint32_t w : pixels) {
    auto [at, fresh] = index.try_emplace(w, words.size());
    if (fresh) {
      words.push_back(w);
      counts.push_back(0);
    }
    ++counts[at->second];
  }
  // The limit of 128 is fixed here, so the quantizer must be called with 128 to be comparable.
  // `starting` must not be empty: k = 0 would make the remainder below divide by zero.
  const std::size_t n = words.size(), k = std::min({std::size_t{128}, n, starting.size()});
  std::vector<Lab> points, centres;
  for (std::uint32_t w : words) points.push_back(lab_from_int(w));
  for (std::size_t c = 0; c < k; ++c) centres.push_back(lab_from_int(starting[c]));
  auto dist = [](const Lab& x, const Lab& y) {
    return (x.l - y.l) * (x.l - y.l) + (x.a - y.a) * (x.a - y.a) + (x.b - y.b) * (x.b - y.b);
  };
  std::vector<std::uint32_t> cluster(n);
  GlibcRand rand;
  // One draw per distinct colour, however often it occurs. The shift drops the lowest bit, as
  // glibc's random() does to give 31 bits.
  for (auto& c : cluster) c = (rand.next_raw() >> 1) % static_cast<std::uint32_t>(k);
  std::vector<std::int64_t> totals(k);
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    bool moved = false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t p = cluster[i];
      const double old = dist(points[i], centres[p]);
      double best = old;
      std::size_t best_j = k;
      for (std::size_t j = 0; j < k; ++j) {
        // By the triangle inequality a centre at least twice as far from the current centre as the
        // point is cannot be nearer to the point. With the point 3 away, old is 9; a centre 7 away
        // has 49 >= 36 and lies at least 4 from the point.
        if (dist(centres[p], centres[j]) >= 4 * old) continue;
        const double d = dist(points[i], centres[j]);
        // The strict comparison keeps the earliest of equally near centres and never picks the
        // current one, whose distance equals `old`.
        if (d < best) best = d, best_j = j;
      }
      if (best_j == k) continue;
      // Truncation makes the rule one of whole units: from 5.9 to 2 the gain is -3.9, cut to -3,
      // and the colour stays; from 6 to 2 it is -4 and the colour moves.
      const double gain = std::trunc(std::sqrt(best) - std::sqrt(old));
      if (std::fabs(gain) > 3) {
        cluster[i] = static_cast<std::uint32_t>(best_j);
        moved = true;
      }
    }
    // The first pass goes on even when nothing moved, since the centres are still the starting
    // colours and the totals still 0; stopping there would give an empty result.
    if (!moved && iteration != 0) break;
    std::vector<Lab> sums(k);
    std::fill(totals.begin(), totals.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      const double w = static_cast<double>(counts[i]);
      totals[cluster[i]] += counts[i];
      sums[cluster[i]].l += points[i].l * w;
      sums[cluster[i]].a += points[i].a * w;
      sums[cluster[i]].b += points[i].b * w;
    }
    for (std::size_t c = 0; c < k; ++c) {
      const double t = static_cast<double>(totals[c]);
      // An empty cluster's centre becomes Lab zero, which also avoids dividing by 0. It stays in
      // the search, so colours may move to it later.
      centres[c] = totals[c] == 0 ? Lab{} : Lab{sums[c].l / t, sums[c].a / t, sums[c].b / t};
    }
  }
  // Clusters that convert to the same ARGB value add their counts here, and the map's key order
  // gives the ascending order that ColourCounts promises.
  std::map<std::uint32_t, std::uint32_t> merged;
  for (std::size_t c = 0; c < k; ++c)
    if (totals[c] != 0) merged[int_from_lab(centres[c])] += static_cast<std::uint32_t>(totals[c]);
  ColourCounts out;
  for (const auto& [argb, count] : merged) out.push_back({argb, count});
  return out;
}

// Colours that keep moving for many iterations, gains near the 4-unit
// threshold, clusters that empty: the cases where skipping colours that
// cannot move could go wrong.
// The remainder by multiplication against the division, at the edges of
// both operands and on random pairs.
TEST(Wsmeans, ModuloMatchesTheDivision) {
  // With d = 1 the class's multiplier wraps to 0, which still gives the right remainder, 0.
  std::vector<std::uint32_t> ds = {1, 2, 3, 5, 7, 100, 127, 128, 255, 641, 65535, 65536, 2147483647u, 2147483648u,
                                   4294967295u};
  std::vector<std::uint32_t> xs = {0, 1, 2, 127, 128, 129, 2147483647u, 2147483648u, 4294967294u, 4294967295u};
  std::mt19937 gen(3);
  // Odd divisors from the whole 32-bit range, then small ones from 1 to 256, the range in which
  // the cluster counts lie.
  for (int i = 0; i < 64; ++i) ds.push_back(gen() | 1), ds.push_back(1 + gen() % 256);
  for (int i = 0; i < 4096; ++i) xs.push_back(gen());
  for (std::uint32_t d : ds) {
    const detail::Modulo m(d);
    for (std::uint32_t x : xs) ASSERT_EQ(m.of(x), x % d) << x << " % " << d;
    // Around multiples of d, where a remainder wraps to 0.
    for (std::uint64_t q : {1u, 2u, 1000u}) {
      // q has 64 bits, so d * q does not wrap; products that no longer fit the 32-bit operand are
      // passed over.
      for (std::uint64_t y : {d * q - 1, d * q, d * q + 1}) {
        if (y > 4294967295u) continue;
        ASSERT_EQ(m.of(static_cast<std::uint32_t>(y)), y % d) << y << " % " << d;
      }
    }
  }
}

TEST(Wsmeans, PrunedSearchMatchesThePlainOne) {
  enum class Starts { Wu, Pixels, Dark };
  struct Case {
    const char* name;
    std::size_t pixels;
    int spread;  // noise around a few colours; 0 for uniform noise
    Starts from;
    std::size_t starts;
    std::uint32_t seed;
  };
  const Case cases[] = {
      {"uniform noise, Wu's starts", 16384, 0, Starts::Wu, 128, 1},
      {"uniform noise, some of its colours as starts", 12000, 0, Starts::Pixels, 128, 2},
      {"tight clusters, Wu's starts", 8000, 3, Starts::Wu, 128, 3},
      {"loose clusters, Wu's starts", 12000, 14, Starts::Wu, 128, 4},
      {"loose clusters, few starts", 4000, 10, Starts::Pixels, 9, 5},
      {"starts far from every colour", 4000, 2, Starts::Dark, 40, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(c.seed);
    std::vector<std::uint32_t> seeds;
    for (int i = 0; i < 6; ++i) seeds.push_back(gen() & 0xffffff);
    std::vector<std::uint32_t> px;
    for (std::size_t i = 0; i < c.pixels; ++i) {
      if (c.spread == 0) {
        px.push_back(gen() & 0xffffff);
        continue;
      }
      const std::uint32_t s = seeds[gen() % seeds.size()];
      std::uint32_t w = 0;
      for (int shift : {16, 8, 0}) {
        // With spread 3 the remainder is 0 to 6 and the noise -3 to 3. The clamp keeps the sum
        // within its byte, as a negative or larger value would spoil the neighbouring channels.
        const int v = static_cast<int>((s >> shift) & 0xff) + static_cast<int>(gen() % (2 * c.spread + 1)) - c.spread;
        w |= static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << shift;
      }
      px.push_back(w);
    }
    std::vector<std::uint32_t> starts;
    if (c.from == Starts::Wu) {
      std::vector<std::uint8_t> rgb;
      for (std::uint32_t w : px)
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
                               static_cast<std::uint8_t>(w)});
      starts = wu_colours(Moments::of(rgb), static_cast<int>(c.starts));
    } else {
      // Dark starts have channels of at most 63. Starts taken from the pixels are drawn with
      // replacement, so the same colour may start two clusters.
      for (std::size_t i = 0; i < c.starts; ++i)
        starts.push_back(0xff000000u | (c.from == Starts::Dark ? (gen() & 0x3f3f3f) : px[gen() % px.size()]));
    }
    EXPECT_EQ(quantize_wsmeans(px, starts, 128), plain_wsmeans(px, starts));
  }
}

// The whole quantizer, whose k-means shares its work with helper threads
// kept between calls, gives what the plain k-means gives from Wu's
// starts: in a first call and in later ones, with every colour distinct,
// in two threads at once (one of them works alone), and in a child of
// fork, which has none of its parent's helpers.
TEST(Wsmeans, SharedWorkMatchesThePlainOne) {
  struct Input {
    std::vector<std::uint8_t> rgb;
    ColourCounts want;
  };
  std::vector<Input> inputs;
  // The expected result is worked out beforehand on this thread, by code that shares nothing with
  // the helpers.
  auto add = [&](std::vector<std::uint32_t> px) {
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t w : px)
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
                             static_cast<std::uint8_t>(w)});
    const ColourCounts want = plain_wsmeans(px, wu_colours(Moments::of(rgb), 128));
    inputs.push_back({std::move(rgb), want});
  };
  for (std::uint32_t seed : {11u, 12u, 13u}) {
    std::mt19937 gen(seed);
    std::set<std::uint32_t> seen;
    std::vector<std::uint32_t> px;
    while (px.size() < 16384)  // 128 x 128, every colour different
      if (const std::uint32_t w = gen() & 0xffffff; seen.insert(w).second) px.push_back(w);
    add(px);
  }
  {
    std::mt19937 gen(14);
    std::vector<std::uint32_t> px;
    // Channels are at most 63 and the factor at most 3, so 189 is the largest product and no
    // channel carries into the next.
    for (int i = 0; i < 20000; ++i) px.push_back((gen() & 0x3f3f3f) * (1 + i % 3));  // repeated colours
    add(px);
  }
  {
    std::mt19937 gen(15);
    std::vector<std::uint32_t> px;
    for (int i = 0; i < 1500; ++i) px.push_back(gen() & 0xffffff);  // too few to share
    add(px);
  }
  // The second round repeats the inputs after others of different sizes, so anything left over
  // from an earlier call would show.
  for (int round = 0; round < 2; ++round)
    for (const Input& in : inputs) EXPECT_EQ(quantize_celebi(in.rgb, in.rgb.size() / 3), in.want) << round;

  // `other` is written by the thread alone and read only after the join.
  ColourCounts other;
  std::thread t([&] { other = quantize_celebi(inputs[1].rgb, inputs[1].rgb.size() / 3); });
  EXPECT_EQ(quantize_celebi(inputs[0].rgb, inputs[0].rgb.size() / 3), inputs[0].want);
  t.join();
  EXPECT_EQ(other, inputs[1].want);

  // The fork comes after the join, so this test's second thread is not inside the quantizer when
  // the process is copied.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and buffered output inherited from the parent; the verdict
  // travels in the exit status. A child killed by a signal fails WIFEXITED below.
  if (child == 0) _exit(quantize_celebi(inputs[2].rgb, inputs[2].rgb.size() / 3) == inputs[2].want ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
  const std::uint32_t px[] = {red, red2, blue, red, blue};
  // Red starts in cluster 0, red2 in 1 and blue in 0, so no colour is ever drawn for green. After
  // the moves cluster 0 holds red twice and red2 once, 3 pixels, and cluster 1 holds blue twice.
  const std::uint32_t start[] = {0xff000000u | red, 0xff000000u | blue, 0xff00ff00u};
  const ColourCounts got = quantize_wsmeans(px, start, 128);
  // red2 leaves blue's cluster and blue leaves red's; green keeps nothing.
  ASSERT_EQ(got.size(), 2u);
  std::uint32_t total = 0;
  for (const auto& c : got) {
    total += c.count;
    EXPECT_NE(c.argb, 0xff00ff00u);
    // Black is what the zeroed centre of an empty cluster would convert to.
    EXPECT_NE(c.argb, 0xff000000u);
  }
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(got[0].count, 2u);  // blue sorts first
  EXPECT_EQ(got[1].count, 3u);
}

TEST(Wsmeans, ColoursMoveOnlyWhenFourUnitsCloser) {
  // Two colours, clusters 0 and 1 at first; the second colour's own start
  // is farther from it than the first start is.
  const std::uint32_t p = word(100, 100, 100), q = word(105, 105, 105);
  const double to_p = lab_distance(q, p);
  std::uint32_t stays = 0, moves = 0;
  // Lighter greys lie farther from q, so the gain of moving q from that start to p grows with g.
  // The first grey in each window is kept: gains of 3.2 to 3.8 truncate to 3, those of 4.5 to 5.5
  // to 4 or 5, well clear of the border.
  for (std::uint32_t g = 106; g < 200; ++g) {
    const double gain = lab_distance(q, word(g, g, g)) - to_p;
    if (!stays && gain > 3.2 && gain < 3.8) stays = word(g, g, g);
    if (!moves && gain > 4.5 && gain < 5.5) moves = word(g, g, g);
  }
  ASSERT_NE(stays, 0u);
  ASSERT_NE(moves, 0u);
  const std::uint32_t px[] = {p, q};
  {
    const std::uint32_t start[] = {0xff000000u | p, 0xff000000u | stays};
    const ColourCounts got = quantize_wsmeans(px, start, 128);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].count + got[1].count, 2u);
  }
  {
    // Here q joins p in cluster 0 and cluster 1 is left empty, so one entry holds both pixels.
    const std::uint32_t start[] = {0xff000000u | p, 0xff000000u | moves};
    const ColourCounts got = quantize_wsmeans(px, start, 128);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].count, 2u);
  }
}

TEST(Wsmeans, ClustersOfTheSameColourAreMerged) {
  // Two neighbouring colours whose Lab values convert back to one colour:
  // in clusters 0 and 1 of their own they come out as one entry.
  std::uint32_t a = 0, b = 0;
  // The bound leaves room for the largest step, one unit of red, below 2^24.
  for (std::uint32_t c = 0; c + 0x10000 < (1u << 24) && !a; c += 997) {
    for (std::uint32_t step : {1u, 0x100u, 0x10000u}) {
      if (int_from_lab(lab_from_int(c)) == int_from_lab(lab_from_int(c + step))) {
        a = c;
        b = c + step;
        break;
      }
    }
  }
  ASSERT_NE(b, 0u);
  const std::uint32_t far = word(10, 240, 10);
  // The draws put `far` in cluster 0 beside a, and it moves to its own start in the first pass.
  // Three clusters remain, but a's two pixels and b's one convert to the same colour and merge
  // into 3.
  const std::uint32_t px[] = {a, b, far, a};
  const std::uint32_t start[] = {0xff000000u | a, 0xff000000u | b, 0xff000000u | far};
  const ColourCounts got = quantize_wsmeans(px, start, 128);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& c : got) {
    if (c.argb == int_from_lab(lab_from_int(a)))
      EXPECT_EQ(c.count, 3u);
    else
      EXPECT_EQ(c.count, 1u);
  }
}

}  // namespace
}  // namespace accel::quantize
