/*
 * Compares the gomath functions bit for bit with a Go program run on the same arguments. Each
 * comparison test fills a Corpus, which stores the request line, a label and our result together,
 * and then sends all requests in one run and compares the answers by position. Fixed random seeds
 * make the arguments repeat from run to run. Beside these comparisons, some results are checked
 * against constants, so the expected edge behaviour can be read here without running Go.
 */
#include "accel/runtime/gomath/gomath.h"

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

namespace accel::gomath {
namespace {

constexpr double bits(std::uint64_t b) { return std::bit_cast<double>(b); }
std::uint64_t raw(double x) { return std::bit_cast<std::uint64_t>(x); }
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sixteen digits with leading zeros, the form in which arguments go out and answers are compared.
// As text of the bits it tells -0.0 from 0.0 and one NaN from another.
std::string hex(double x) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(raw(x)));
  return buf;
}

// The arguments every function is tried on: edge cases first, then values
// spread over the whole range and over the ranges the callers use.
std::vector<double> specials() {
  // Values paired with nextafter stand on both sides of a branch limit, such as 0.66 and
  // 2.414213562373095 in satan or 709.782712893384 in exp. The Pow test crosses this list with
  // itself, so its cost grows with the square of the length.
  return {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, 10.0, 0.1, kInf, -kInf, bits(0x7FF8000000000000),
          bits(0xFFF8000000000000), bits(0x7FF0000000000001), bits(1), bits(0x8000000000000001),
          bits(0x000FFFFFFFFFFFFF), bits(0x0010000000000000), bits(0x7FEFFFFFFFFFFFFF), 709.782712893384,
          std::nextafter(709.782712893384, kInf), -745.1332191019411, -745.1332191019412, -708.39, -720.0,
          -1074.5, 1e-300, 1e300, 0.66, std::nextafter(0.66, kInf), 2.414213562373095,
          std::nextafter(2.414213562373095, kInf), 9007199254740992.0, 9007199254740993.0,
          9223372036854775808.0, 1.5, 0.7071067811865476, std::nextafter(0.7071067811865476, 0.0),
          4294967296.0, -3.0, 1e-7, 1.0000000000000002, 0.9999999999999999};
}

// Draws from the caller's generator, so adding or reordering calls changes the values that later
// calls receive.
std::vector<double> spread(std::mt19937_64& rng, int n, double lo, double hi) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(d(rng));
  return out;
}

// Random bit patterns spread over the exponents, unlike spread, and can come out as subnormals,
// infinities or NaNs.
std::vector<double> any_bits(std::mt19937_64& rng, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(bits(rng()));
  return out;
}

// The three members grow in step: entry i of what and got belongs to line i of input. An add
// function that skipped one of them would shift the later comparisons.
struct Corpus {
  std::string input;  // for the Go program
  std::vector<std::string> what;
  std::vector<std::uint64_t> got;
  void add(const std::string& fn, double a, double r) {
    input += fn + " " + hex(a) + "\n";
    what.push_back(fn + "(" + hex(a) + ")");
    got.push_back(raw(r));
  }
  void add2(const std::string& fn, double a, double b, double r) {
    input += fn + " " + hex(a) + " " + hex(b) + "\n";
    what.push_back(fn + "(" + hex(a) + ", " + hex(b) + ")");
    got.push_back(raw(r));
  }
  void add_ldexp(double a, std::int32_t e) {
    input += "ldexp " + hex(a) + " " + std::to_string(e) + "\n";
    what.push_back("ldexp(" + hex(a) + ", " + std::to_string(e) + ")");
    got.push_back(raw(ldexp(a, e)));
  }
  // Every result must equal Go's bit for bit. The one exception is the
  // NaN these functions make themselves: Go's carries payload 1, ours is
  // the plain quiet NaN (checked on its own below); a NaN passed through
  // must still keep its bits.
  void check(const std::map<std::string, std::string>& env = {}) const {
    const auto lines = testkit::split_lines(testkit::go_run("math.go", input, env));
    // With a different number of answers the positions would no longer match, and lines[i] could
    // run past the end.
    ASSERT_EQ(lines.size(), got.size());
    int shown = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const bool own_nan = lines[i] == "7ff8000000000001" && got[i] == 0x7FF8000000000000;
      if (lines[i] != hex(bits(got[i])) && !own_nan) {
        ADD_FAILURE() << what[i] << ": got " << hex(bits(got[i])) << ", Go gives " << lines[i];
        // One wrong constant can fail thousands of arguments; twenty are enough to see the
        // pattern.
        if (++shown == 20) return;
      }
    }
  }
};

// The seed is set anew in each call, so two calls give the same arguments in the same order. exp
// runs while the corpus is built, so the path must be forced before the call.
Corpus exp_corpus() {
  std::mt19937_64 rng(7);
  std::vector<double> xs = specials();
  for (double v : spread(rng, 3000, -750, 710)) xs.push_back(v);
  for (double v : spread(rng, 1000, -2, 2)) xs.push_back(v);
  for (double v : any_bits(rng, 500)) xs.push_back(v);
  Corpus c;
  for (double x : xs) c.add("exp", x, exp(x));
  return c;
}

TEST(Exp, MatchesGoOnThisProcessorsPath) { exp_corpus().check(); }

TEST(Exp, BothPathsMatchGo) {
#ifdef NEXIL_TEST_HOOKS
  // Asked before any forcing in this test, since force_fma_for_test changes what use_fma answers.
  if (!use_fma()) GTEST_SKIP() << "this processor has no FMA: Go cannot show the fused path";
  force_fma_for_test(true);
  const Corpus fused = exp_corpus();
  force_fma_for_test(false);
  const Corpus plain = exp_corpus();
  // The forced path outlasts this test, so the fused one, which use_fma reported at the start, is
  // put back before the checks.
  force_fma_for_test(true);
  fused.check();
  // The setting turns FMA off in the Go program too, so that both sides take the unfused path.
  plain.check({{"GODEBUG", "cpu.fma=off"}});
  std::size_t differ = 0;
  // Equal positions hold equal arguments. If no result differed, the hook might not be switching
  // paths at all.
  for (std::size_t i = 0; i < fused.got.size(); ++i) differ += fused.got[i] != plain.got[i];
  EXPECT_GT(differ, 0u) << "the two paths should differ in the last bit somewhere";
#else
  GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the path cannot be forced";
#endif
}

TEST(Exp, Edges) {
  // The scaling by 2^k overflows once k reaches 1024, below the argument
  // limit 709.782712893384 itself (as in Go).
  EXPECT_TRUE(std::isfinite(exp(709.43)));
  // 709.44 * log2(e) is about 1023.506 and rounds to k = 1024, while 709.43 gives about 1023.491
  // and k = 1023, still finite.
  EXPECT_EQ(exp(709.44), kInf);
  EXPECT_EQ(exp(709.782712893384), kInf);
  EXPECT_EQ(exp(std::nextafter(709.782712893384, kInf)), kInf);
  // Here k is -1076 and e is -53, one below the last value that is still scaled.
  EXPECT_EQ(raw(exp(-746.0)), 0u);
  EXPECT_EQ(raw(exp(-745.0)), 1u);  // the smallest subnormal
  EXPECT_EQ(raw(exp(-kInf)), 0u);
  // The payload 0x123 shows that a NaN argument is returned as it came, not replaced by a new one.
  EXPECT_EQ(raw(exp(bits(0x7FF8000000000123))), 0x7FF8000000000123u);
  EXPECT_EQ(exp(0.0), 1.0);
}

TEST(Log, MatchesGo) {
  std::mt19937_64 rng(11);
  std::vector<double> xs = specials();
  for (double v : spread(rng, 1500, 0, 4)) xs.push_back(v);
  for (double v : spread(rng, 500, 0, 1e6)) xs.push_back(v);
  for (double v : any_bits(rng, 1500)) xs.push_back(v);
  // Steps 1, 4, 13, 40 and so on, about threefold each time, up to the end of the subnormal
  // patterns.
  for (std::uint64_t b = 1; b < (std::uint64_t{1} << 52); b = b * 3 + 1) xs.push_back(bits(b));  // subnormals
  Corpus c;
  for (double x : xs) c.add("log", x, log(x));
  c.check();
  // Comparing the bits with 0 also rules out -0.0.
  EXPECT_EQ(raw(log(1.0)), 0u);
  EXPECT_EQ(log(-0.0), -kInf);
  EXPECT_EQ(raw(log(-1.0)), 0x7FF8000000000000u);
}

TEST(Atan, MatchesGo) {
  std::mt19937_64 rng(13);
  std::vector<double> xs = specials();
  for (double v : spread(rng, 2000, -5, 5)) xs.push_back(v);
  for (double v : any_bits(rng, 1000)) xs.push_back(v);
  Corpus c;
  for (double x : xs) c.add("atan", x, atan(x));
  c.check();
  EXPECT_EQ(raw(atan(-0.0)), raw(-0.0));
  // 1 / Inf is 0, so what remains is pi/2 with a term too small to change it.
  EXPECT_EQ(raw(atan(kInf)), 0x3FF921FB54442D18u);
}

TEST(Pow, MatchesGo) {
  std::mt19937_64 rng(17);
  Corpus c;
  const std::vector<double> sp = specials();
  for (double x : sp)
    for (double y : sp) c.add2("pow", x, y, pow(x, y));
  // The callers' ranges: colour channels to gamma powers, and more.
  const auto bases = spread(rng, 1500, 0, 1.5);
  const auto exps = spread(rng, 1500, -4, 4);
  for (std::size_t i = 0; i < bases.size(); ++i) c.add2("pow", bases[i], exps[i], pow(bases[i], exps[i]));
  for (double x : spread(rng, 300, 0, 1)) c.add2("pow", x, 2.4, pow(x, 2.4));
  for (double x : spread(rng, 300, 0, 1)) c.add2("pow", x, 1 / 2.4, pow(x, 1 / 2.4));
  for (double x : spread(rng, 300, 0, 1)) c.add2("pow", x, 1.0 / 3, pow(x, 1.0 / 3));
  // Whole exponents, because a negative base with a fractional one gives just NaN.
  std::uniform_int_distribution<int> ints(-40, 40);
  for (double x : spread(rng, 400, -20, 20)) {
    const double y = ints(rng);
    c.add2("pow", x, y, pow(x, y));
  }
  const auto xs = any_bits(rng, 500);
  const auto ys = any_bits(rng, 500);
  for (std::size_t i = 0; i < xs.size(); ++i) c.add2("pow", xs[i], ys[i], pow(xs[i], ys[i]));
  // Exponents large enough to leave the squaring loop early for some bases; the last is 2^63, the
  // first value pow handles without the loop.
  for (double y : {1100.0, -1100.0, 5000.0, -5000.0, 1e10, 9223372036854775808.0}) {
    for (double x : {1.0000001, 0.9999999, 2.0, 0.5, bits(1), bits(0x000FFFFFFFFFFFFF), 1e300, -1.0000001})
      c.add2("pow", x, y, pow(x, y));
  }
  c.check();

  struct Case {
    double x, y;
    std::uint64_t want;
  };
  const Case cases[] = {
      {-8, 1.0 / 3, 0x7FF8000000000000}, {-2, 3, raw(-8.0)}, {-0.0, -3, raw(-kInf)}, {-0.0, -2, raw(kInf)},
      {-0.0, 3, raw(-0.0)}, {0.5, 9223372036854775808.0, 0}, {2, 9223372036854775808.0, raw(kInf)},
      {2, 0.5, raw(std::sqrt(2.0))}, {-kInf, 3, raw(-kInf)}, {-kInf, -3, raw(-0.0)},
  };
  // Compared as hex so that the NaN case can match and the sign of zero counts.
  for (const auto& k : cases) EXPECT_EQ(hex(pow(k.x, k.y)), hex(bits(k.want))) << k.x << " ** " << k.y;
}

TEST(Ldexp, MatchesGo) {
  std::mt19937_64 rng(19);
  Corpus c;
  std::uniform_int_distribution<std::int32_t> small(-1200, 1200);
  // Sums around the limits: 2^1023 with e = -2098 lands on -1075, the lowest exponent ldexp still
  // rounds rather than turning straight into zero.
  const std::int32_t edge[] = {0, 1, -1, 52, -52, 1023, 1024, -1022, -1023, -1074, -1075, -1076, 2046, -2098,
                               std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};
  for (double x : specials())
    for (std::int32_t e : edge) c.add_ldexp(x, e);
  for (double x : any_bits(rng, 1500)) c.add_ldexp(x, small(rng));
  for (double x : spread(rng, 500, 0.5, 1)) c.add_ldexp(x, small(rng));
  c.check();
  EXPECT_EQ(raw(ldexp(1.0, -1074)), 1u);
  // Exactly half the smallest subnormal: the tie goes to the even neighbour, 0.
  EXPECT_EQ(raw(ldexp(1.0, -1075)), 0u);
  EXPECT_EQ(ldexp(1.5, 1024), kInf);
  EXPECT_EQ(ldexp(-1.5, 1024), -kInf);
}

}  // namespace
}  // namespace accel::gomath
