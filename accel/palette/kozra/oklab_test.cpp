/*
 * Checks the elementary functions bit for bit against Go's math package, then the contrast, hex,
 * gamut mapping and colour conversions that rest on such arithmetic. A Corpus gathers calls as
 * text lines together with the results computed here; its check() sends all the lines to one Go
 * run and compares the answers in order, so it has to come after the last add. The random inputs
 * use fixed seeds, which keeps a failure repeatable.
 */
#include "accel/palette/kozra/oklab.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/go/oracle.h"

namespace accel::kozra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
double bits(std::uint64_t b) { return std::bit_cast<double>(b); }
// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN match itself, neither of which == on
// doubles does.
std::uint64_t raw(double x) { return std::bit_cast<std::uint64_t>(x); }

std::string hex64(double x) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(raw(x)));
  return buf;
}

// Lines for tests/fixtures/go/math.go and our answers, compared bit for
// bit. A NaN made here is the plain quiet NaN where Go's carries payload 1.
struct Corpus {
  // One line per call, such as "cbrt 3ff0000000000000" for cbrt(1). Entries are added to what and
  // got in the same order, so index i means the same call in all three.
  std::string input;
  std::vector<std::string> what;
  std::vector<std::uint64_t> got;
  void add(const std::string& fn, double a, double r) {
    input += fn + " " + hex64(a) + "\n";
    what.push_back(fn + "(" + hex64(a) + ")");
    got.push_back(raw(r));
  }
  void add2(const std::string& fn, double a, double b, double r) {
    input += fn + " " + hex64(a) + " " + hex64(b) + "\n";
    what.push_back(fn + "(" + hex64(a) + ", " + hex64(b) + ")");
    got.push_back(raw(r));
  }
  void check() const {
    const auto lines = testkit::split_lines(testkit::go_run("math.go", input));
    // A count mismatch has to end check() here, because the loop indexes lines by the positions of
    // got.
    ASSERT_EQ(lines.size(), got.size());
    int shown = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const bool own_nan = lines[i] == "7ff8000000000001" && got[i] == 0x7FF8000000000000;
      if (lines[i] != hex64(bits(got[i])) && !own_nan) {
        ADD_FAILURE() << what[i] << ": got " << hex64(bits(got[i])) << ", Go gives " << lines[i];
        // Stops after 20 mismatches, since one wrong constant could print thousands.
        if (++shown == 20) return;
      }
    }
  }
};

// Edge cases include the smallest and largest subnormals, the smallest normal, the largest finite
// value and 2^29 - 1, the last whole number below the limit for sine and cosine.
std::vector<double> specials() {
  return {0.0,   -0.0, 1.0, -1.0, 0.5, 2.0, 8.0, 27.0, -27.0, 1e-300, 1e300, kInf, -kInf,
          bits(0x7FF8000000000000), bits(1), bits(0x8000000000000001), bits(0x000FFFFFFFFFFFFF),
          bits(0x0010000000000000), bits(0x7FEFFFFFFFFFFFFF), 3.141592653589793, 1.5707963267948966,
          0.7853981633974483, -0.7853981633974483, 6.283185307179586, 100.0, 536870911.0, 1e-9, 0.04, 0.4};
}

std::vector<double> spread(std::mt19937_64& rng, int n, double lo, double hi) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(d(rng));
  return out;
}

TEST(OkElementary, MatchGoMath) {
  std::mt19937_64 rng(29);
  Corpus c;
  std::vector<double> xs = specials();
  for (double v : spread(rng, 1500, -2, 2)) xs.push_back(v);
  for (double v : spread(rng, 500, -1e6, 1e6)) xs.push_back(v);
  // Random bit patterns reach the whole range of exponents, which the uniform ranges above do not,
  // and may be NaN or infinite.
  for (int i = 0; i < 800; ++i) xs.push_back(bits(rng()));
  for (std::uint64_t b = 1; b < (std::uint64_t{1} << 52); b = b * 5 + 3) xs.push_back(bits(b));  // subnormals
  for (double x : xs) c.add("cbrt", x, ok::cbrt(x));

  // Hue angles in radians, the model's own range, then any argument the
  // Cephes reduction handles (below 2^29).
  std::vector<double> angles = specials();
  for (double v : spread(rng, 2000, -7, 7)) angles.push_back(v);
  for (double v : spread(rng, 500, -536870911, 536870911)) angles.push_back(v);
  for (double deg = 0; deg < 360; deg += 0.5) angles.push_back((deg * 3.14159265358979323846) / 180);
  for (double x : angles) {
    // Infinities are skipped along with the large angles, but a NaN fails this comparison and is
    // still tested.
    if (std::fabs(x) >= 536870912.0) continue;
    c.add("sin", x, ok::sin(x));
    c.add("cos", x, ok::cos(x));
  }

  std::vector<double> pairs = {0.0, -0.0, 1.0, -1.0, 0.3, -0.3, 1e-310, kInf, -kInf, bits(0x7FF8000000000000), 5.0,
                               -5.0, 1e300};
  for (double a : pairs)
    for (double b : pairs) {
      c.add2("hypot", a, b, ok::hypot(a, b));
      c.add2("atan2", a, b, ok::atan2(a, b));
    }
  const auto as = spread(rng, 1500, -0.4, 0.4);
  const auto bs = spread(rng, 1500, -0.4, 0.4);
  for (std::size_t i = 0; i < as.size(); ++i) {
    c.add2("hypot", as[i], bs[i], ok::hypot(as[i], bs[i]));
    c.add2("atan2", as[i], bs[i], ok::atan2(as[i], bs[i]));
  }
  c.check();
}

TEST(OkElementary, HugeAnglesTakeTheCLibrary) {
  // From 2^29 on, the C library reduces the argument (Go would use its own
  // Payne-Hanek reduction there); the sign rule of sine stays ours.
  for (double x : {536870912.0, 536870913.5, 1e10, 1e22, 1.7976931348623157e308}) {
    EXPECT_EQ(raw(ok::cos(x)), raw(std::cos(x))) << x;
    EXPECT_EQ(raw(ok::cos(-x)), raw(std::cos(-x))) << x;
    EXPECT_EQ(raw(ok::sin(x)), raw(std::sin(x))) << x;
    // Sine is odd, so the expected value is the negated sine of the positive angle.
    EXPECT_EQ(raw(ok::sin(-x)), raw(-std::sin(x))) << x;
  }
  EXPECT_TRUE(std::isnan(ok::cos(kInf)));
  EXPECT_TRUE(std::isnan(ok::sin(-kInf)));
  EXPECT_EQ(raw(ok::sin(-0.0)), raw(-0.0));
}

// 0.5 * 255 is 127.5 and rounds up to 128, hex 80; 0.9 * 255 becomes 230, hex e6. A NaN channel
// comes out as 00.
TEST(Oklab, HexClampsAndRounds) {
  struct Case {
    RGB c;
    const char* want;
  } cases[] = {
      {{1, 1, 1}, "#ffffff"},
      {{0.5, 0.5, 0.5}, "#808080"},
      {{-0.2, 1.3, 0}, "#00ff00"},
      {{0, 0, 0}, "#000000"},
      {{30 / 255.0, 144 / 255.0, 1}, "#1e90ff"},
      {{std::nan(""), 0.1, 0.9}, "#001ae6"},
  };
  for (const auto& k : cases) EXPECT_EQ(k.c.hex(), k.want);
}

TEST(Oklab, Contrast) {
  const RGB black{0, 0, 0}, white{1, 1, 1}, mid{0.3, 0.6, 0.2};
  // (1 + 0.05) / (0 + 0.05) is 21, and the result has to be exact, not merely close.
  EXPECT_EQ(contrast(black, white), 21.0);
  EXPECT_EQ(contrast(white, black), 21.0);
  EXPECT_EQ(contrast(mid, mid), 1.0);
  EXPECT_EQ(contrast(mid, white), contrast(white, mid));
  // The decoding threshold is 0.04045: just below it the line is linear.
  EXPECT_EQ(lin(0.04), 0.04 / 12.92);
  EXPECT_EQ(enc(0.003), 12.92 * 0.003);
  // A negative channel stays on the linear branch; a fractional power of it would be NaN.
  EXPECT_EQ(enc(-0.5), 12.92 * -0.5);
}

TEST(Oklab, GamutMappingWritesBack) {
  LCH strong{0.5, 0.3, 30};
  // raw() is const and leaves strong as it is, so these two checks come before rgb(), which lowers
  // its chroma.
  EXPECT_FALSE(in_gamut(strong.raw()));
  EXPECT_LT(strong.raw().b, -0.0001);
  const RGB x = strong.rgb();
  EXPECT_NEAR(strong.c, 0.2005, 0.0005);
  EXPECT_EQ(strong.c, max_chroma(0.5, 30));
  EXPECT_TRUE(in_gamut(LCH{0.5, strong.c, 30}.raw()));
  // Each channel is already a multiple of 1/255, so rounding it again must change nothing.
  for (double ch : {x.r, x.g, x.b}) EXPECT_EQ(std::round(ch * 255) / 255, ch);

  LCH over{1.2, 0, 0};
  EXPECT_EQ(over.rgb(), (RGB{1, 1, 1}));
  EXPECT_EQ(over.l, 1.0);
  LCH under{-0.1, 0, 0};
  EXPECT_EQ(under.rgb(), (RGB{0, 0, 0}));
  EXPECT_EQ(under.l, 0.0);

  LCH white{1, 0, 0};
  const RGB r = white.raw();
  // The plain conversion of white falls short of 1 in at least one channel; the rounding in rgb()
  // brings it back to exactly 1.
  EXPECT_TRUE(r.r < 1 || r.g < 1 || r.b < 1);
  EXPECT_EQ(white.rgb(), (RGB{1, 1, 1}));

  LCH nan{std::nan(""), 0.1, 10};
  EXPECT_TRUE(std::isnan(nan.rgb().r));
  EXPECT_TRUE(std::isnan(nan.l));
}

TEST(Oklab, BlackAndRoundTrips) {
  const LCH k = RGB{0, 0, 0}.lch();
  // The bits are compared because -0.0 would pass an ordinary comparison with zero.
  EXPECT_EQ(raw(k.l), 0u);
  EXPECT_EQ(raw(k.c), 0u);
  EXPECT_EQ(raw(k.h), 0u);
  // An 8-bit colour read through OKLCH and back lands on itself.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 300; ++i) {
    const RGB c{static_cast<double>(rng() % 256) / 255, static_cast<double>(rng() % 256) / 255,
                static_cast<double>(rng() % 256) / 255};
    // Not const, because rgb() writes the clamped lightness and any reduced chroma back.
    LCH l = c.lch();
    EXPECT_GE(l.h, 0);
    EXPECT_LT(l.h, 360);
    EXPECT_EQ(l.rgb().hex(), c.hex());
  }
}

}  // namespace
}  // namespace accel::kozra
