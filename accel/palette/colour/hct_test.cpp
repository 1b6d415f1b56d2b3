/*
 * Pins the colour arithmetic to exact values, comparing doubles with EXPECT_EQ and no tolerance.
 * Fixed examples and edge cases come first, then a sampled round trip through from_int and
 * from_hct, a comparison with a Python reference run as a child process, and a check that threads
 * get the same answers as a single one. A changed last bit is therefore a failure here, even where
 * the resulting colour looks the same.
 */
#include "accel/palette/colour/hct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testkit/testkit.h"

namespace accel::colour {
namespace {

// The build must never fuse a*b+c into one rounding: the colour script
// rounded the product first. fma(a, b, c) is -2^-60 here, the two-step
// result 0.
TEST(HctBuild, MultiplyAddIsNotFused) {
  // volatile makes the values unknown at compile time, so the expression is evaluated at run time.
  // The exact product is 1 - 2^-60, which a double rounds to 1; a fused operation would keep the
  // difference.
  volatile double a = 1.0 + std::ldexp(1.0, -30);
  volatile double b = 1.0 - std::ldexp(1.0, -30);
  volatile double c = -1.0;
  double x = a, y = b, z = c;
  ASSERT_NE(std::fma(x, y, z), 0.0);
  EXPECT_EQ(x * y + z, 0.0);
}

TEST(Hct, ViewingConditionsAreTheStoredConstants) {
  const auto& vc = ViewingConditions::standard();
  EXPECT_EQ(vc.n, 0.18418651851244416);
  EXPECT_EQ(vc.aw, 29.980997194447333);
  EXPECT_EQ(vc.nbb, 1.0169191804458755);
  EXPECT_EQ(vc.ncb, 1.0169191804458755);
  EXPECT_EQ(vc.c, 0.69);
  EXPECT_EQ(vc.nc, 1.0);
  EXPECT_EQ(vc.rgb_d[0], 1.02117770275752);
  EXPECT_EQ(vc.rgb_d[1], 0.9863077294280124);
  EXPECT_EQ(vc.rgb_d[2], 0.9339605082802299);
  EXPECT_EQ(vc.fl, 0.3884814537800353);
  EXPECT_EQ(vc.z, 1.909169568483652);
  // Equal addresses show that callers share one record instead of getting copies.
  EXPECT_EQ(&vc, &ViewingConditions::standard());
}

TEST(Hct, FromIntExamples) {
  struct Case {
    std::uint32_t argb;
    double hue, chroma, tone;
  };
  const Case cases[] = {
      {0xffffffffu, 209.49195947383808, 2.8690352036773996, 100.0},
      {0xff000000u, 0.0, 0.0, 0.0},
      {0xffff0000u, 27.40822513715874, 113.3578873937978, 53.23288178584245},
      {0xff0000ffu, 282.78817956187277, 87.23069368032536, 32.302586667249486},
  };
  for (const auto& c : cases) {
    Hct h = Hct::from_int(c.argb);
    EXPECT_EQ(h.hue, c.hue) << std::hex << c.argb;
    EXPECT_EQ(h.chroma, c.chroma) << std::hex << c.argb;
    EXPECT_EQ(h.tone, c.tone) << std::hex << c.argb;
    EXPECT_EQ(h.argb, c.argb);
  }
}

// The two inputs differ in the alpha byte alone, so any difference in hue, chroma or tone would
// come from alpha leaking into the model.
TEST(Hct, FromIntKeepsAlphaButIgnoresIt) {
  Hct opaque = Hct::from_int(0xff336699u);
  Hct clear = Hct::from_int(0x00336699u);
  EXPECT_EQ(clear.argb, 0x00336699u);
  EXPECT_EQ(clear.hue, opaque.hue);
  EXPECT_EQ(clear.chroma, opaque.chroma);
  EXPECT_EQ(clear.tone, opaque.tone);
}

TEST(Hct, FromHctExamples) {
  struct Case {
    double hue, chroma, tone;
    std::uint32_t argb;
  };
  const Case cases[] = {
      {200, 100, 50, 0xff008488u},  // out of gamut: chroma drops, tone holds
      {282.8, 48, 40, 0xff5056a9u},
      {0, 0, 50, 0xff777777u},  // grey for any hue
      {123.4, 0, 50, 0xff777777u},
      {359, 0.00009, 50, 0xff777777u},
      {10, 80, 100, 0xffffffffu},  // tone 100 / 0 whatever the hue and chroma
      {250, 300, 100, 0xffffffffu},
      {10, 80, 0, 0xff000000u},
      {250, 300, 0, 0xff000000u},
      {0, 50, 150, 0xffffffffu},
      {0, 50, -5, 0xff000000u},
  };
  for (const auto& c : cases) {
    Hct h = Hct::from_hct(c.hue, c.chroma, c.tone);
    EXPECT_EQ(h.argb, c.argb) << c.hue << " " << c.chroma << " " << c.tone;
    // from_hct must describe the colour it found, not the one requested, so measuring its argb
    // again has to give identical doubles.
    Hct back = Hct::from_int(h.argb);
    EXPECT_EQ(h.hue, back.hue);
    EXPECT_EQ(h.chroma, back.chroma);
    EXPECT_EQ(h.tone, back.tone);
  }
  EXPECT_LT(Hct::from_hct(200, 100, 50).chroma, 100);
}

TEST(Hct, HueIsTakenModulo360) {
  // Each pair names one angle in two ways, below zero or beyond a full turn against its value in
  // 0..360. The colours must match at a dark, a middle and a light tone.
  const double pairs[][2] = {{-30, 330}, {720, 0}, {-360, 0}, {400.5, 40.5}};
  for (const auto& p : pairs)
    for (double tone : {20.0, 50.0, 85.0})
      EXPECT_EQ(Hct::from_hct(p[0], 40, tone).argb, Hct::from_hct(p[1], 40, tone).argb) << p[0] << " " << tone;
}

TEST(Hct, CriticalPlanesAreTheHalfLevels) {
  EXPECT_EQ(critical_plane(0), 0.015176349177441876);
  EXPECT_EQ(critical_plane(1), 0.045529047532325624);
  EXPECT_EQ(critical_plane(2), 0.07588174588720938);
  EXPECT_EQ(critical_plane(254), 99.55452497210776);
}

TEST(Hct, HalfwayChannelsRoundToEven) {
  // Each plane encodes to exactly i + 0.5.
  const int expected[] = {0, 2, 2, 4};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(true_delinearized(critical_plane(i)), i + 0.5);
    // The levels 0.5, 1.5, 2.5 and 3.5 go to 0, 2, 2 and 4; rounding halves up would give 1, 2, 3
    // and 4.
    EXPECT_EQ(delinearized(critical_plane(i)), expected[i]) << i;
  }
  EXPECT_EQ(argb_from_linear(critical_plane(0), critical_plane(1), critical_plane(2)), 0xff000202u);
  EXPECT_EQ(round_half_even(0.5), 0.0);
  EXPECT_EQ(round_half_even(1.5), 2.0);
  EXPECT_EQ(round_half_even(64.5), 64.0);
  EXPECT_EQ(round_half_even(-2.5), -2.0);
}

TEST(Hct, DelinearizedClampsAndTakesNanAsZero) {
  EXPECT_EQ(delinearized(-5), 0);
  EXPECT_EQ(delinearized(150), 255);
  EXPECT_EQ(delinearized(std::numeric_limits<double>::quiet_NaN()), 0);
  // Infinity has to be clamped before the cast, because converting it to int is undefined.
  EXPECT_EQ(delinearized(std::numeric_limits<double>::infinity()), 255);
}

TEST(Hct, RemainderTakesTheDivisorsSign) {
  EXPECT_EQ(sanitize_degrees(-30), 330);
  EXPECT_EQ(sanitize_degrees(360), 0);
  EXPECT_FALSE(std::signbit(sanitize_degrees(-360)));
  EXPECT_EQ(sanitize_degrees(-1e-15), 360);  // a tiny negative angle rounds up
  EXPECT_EQ(mod_positive(-1, 6.283185307179586), 6.283185307179586 - 1);
}

// Non-finite requests are accepted: they must give some opaque colour
// without undefined behaviour.
TEST(Hct, NonFiniteRequestsGiveAColour) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Covers each argument in turn as NaN and as infinity, then all three as minus infinity, and
  // finally finite values far beyond any real hue or chroma.
  const double requests[][3] = {{nan, 40, 50}, {10, nan, 50}, {10, 40, nan}, {inf, 40, 50},
                                {10, inf, 50}, {10, 40, inf}, {-inf, -inf, -inf}, {1e300, 1e300, 50}};
  for (const auto& r : requests) {
    Hct h = Hct::from_hct(r[0], r[1], r[2]);
    // Only the alpha byte is checked, since no particular colour is promised for these requests.
    EXPECT_EQ(h.argb >> 24, 0xffu);
  }
  // An infinite tone takes the shortcut for the ends of the scale, so here the colour is fixed:
  // white above, black below.
  EXPECT_EQ(Hct::from_hct(10, 40, inf).argb, 0xffffffffu);
  EXPECT_EQ(Hct::from_hct(10, 40, -inf).argb, 0xff000000u);
}

// Every sRGB colour solves back to itself; every 97th here, the full sweep
// is a benchmark.
TEST(Hct, SampledRoundTrip) {
  int failures = 0;
  // 97 is odd, so the steps run through every blue level as well as the other channels, about
  // 173,000 colours in all.
  for (std::uint32_t rgb = 0; rgb < (1u << 24); rgb += 97) {
    std::uint32_t argb = 0xff000000u | rgb;
    Hct h = Hct::from_int(argb);
    std::uint32_t back = Hct::from_hct(h.hue, h.chroma, h.tone).argb;
    // Counts every failure but prints the first five only, which keeps the log readable if the
    // arithmetic breaks everywhere.
    if (back != argb && ++failures <= 5) ADD_FAILURE() << std::hex << argb << " -> " << back;
  }
  EXPECT_EQ(failures, 0);
}

std::string hex(double x) {
  char buf[64];
  // %a writes the double in hexadecimal, so the other process reads back the same bits with no
  // decimal rounding.
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// The same arithmetic evaluated by Debian's python3 (its libm pow, cos, sin
// and atan2, round() and %): catches a folded constant, a fused operation
// or a reordered sum that the examples alone would miss.
TEST(Hct, AgreesWithPython) {
  const std::filesystem::path python = "/usr/bin/python3";
  // A missing interpreter fails the test instead of skipping it.
  ASSERT_TRUE(std::filesystem::exists(python)) << "no /usr/bin/python3 (scripts/install-deps installs it)";
  const auto script = testkit::fixture("colour/hct_reference.py").string();
  testkit::Sandbox box;

  std::string colours;
  std::vector<std::uint32_t> argbs;
  for (std::uint32_t rgb = 0; rgb < (1u << 24); rgb += 4099) {
    argbs.push_back(0xff000000u | rgb);
    colours += std::to_string(argbs.back()) + "\n";
  }
  testkit::RunOptions in;
  // The whole batch goes through standard input, so one interpreter run answers about 4,100
  // colours.
  in.stdin_text = colours;
  auto r = box.run(python.string(), {script, "int"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (std::uint32_t argb : argbs) {
    std::string h, c, t;
    // Reads the numbers as words and leaves the conversion to strtod, which accepts hexadecimal
    // floats as well as decimal ones.
    ASSERT_TRUE(lines >> h >> c >> t);
    Hct mine = Hct::from_int(argb);
    EXPECT_EQ(mine.hue, std::strtod(h.c_str(), nullptr)) << std::hex << argb;
    EXPECT_EQ(mine.chroma, std::strtod(c.c_str(), nullptr)) << std::hex << argb;
    EXPECT_EQ(mine.tone, std::strtod(t.c_str(), nullptr)) << std::hex << argb;
  }

  // Requests across the whole range: in gamut (Newton) and out (bisection).
  std::string requests;
  std::vector<std::uint32_t> solved;
  std::uint32_t seed = 1;
  // A generator with a fixed seed repeats the same requests on every run. Unsigned overflow wraps
  // by definition, and the shift drops the low bits, which vary least. next(36000) gives 0.00 to
  // 359.99.
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % static_cast<std::uint32_t>(range)) / 100.0;
  };
  for (int i = 0; i < 3000; ++i) {
    // The three calls run from left to right, so each request takes its values in a fixed order.
    // Hue covers -90 to 269.99 and therefore tests negative angles too.
    double hue = next(36000) - 90, chroma = next(15000), tone = next(10000);
    requests += hex(hue) + " " + hex(chroma) + " " + hex(tone) + "\n";
    solved.push_back(Hct::from_hct(hue, chroma, tone).argb);
  }
  in.stdin_text = requests;
  r = box.run(python.string(), {script, "solve"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream answers(r.out);
  int mismatches = 0;
  for (std::size_t i = 0; i < solved.size(); ++i) {
    std::uint32_t theirs = 0;
    // Stops at the first missing answer, so a short reply cannot pass as agreement.
    ASSERT_TRUE(answers >> theirs);
    if (theirs != solved[i] && ++mismatches <= 5) ADD_FAILURE() << "request " << i << ": " << theirs << " vs " << solved[i];
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Hct, ConcurrentUseAgrees) {
  std::vector<std::uint32_t> expected;
  // The single-threaded answers come first, which also means the shared tables exist before the
  // threads start. Hue runs over two turns, up to 739.63.
  for (int i = 0; i < 2000; ++i) expected.push_back(Hct::from_hct(i * 0.37, 10 + i % 90, i % 101).argb);
  std::vector<std::thread> threads;
  // Sized before the threads start and indexed by thread number: each thread writes its own
  // element only, so no lock is needed.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        if (Hct::from_hct(i * 0.37, 10 + i % 90, i % 101).argb != expected[i]) ++mismatches[t];
    });
  // The counters are read after every thread has been joined.
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace accel::colour
