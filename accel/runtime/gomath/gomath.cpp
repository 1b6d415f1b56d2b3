/*
 * Computes exp, log, pow, atan and ldexp from constants given as bit patterns and a fixed order of
 * roundings. pow builds on the others: exp and log supply the fractional part of the exponent,
 * repeated squaring the whole part, and ldexp joins mantissa and binary exponent. atan folds its
 * argument into a small range and evaluates one rational function there. The only shared state is
 * g_fma, which exp reads to choose between two roundings of the same algorithm. Regrouping a sum
 * or product can change the last bit of a result.
 */
#include "accel/runtime/gomath/gomath.h"

#include <cpuid.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

namespace accel::gomath {

namespace {

constexpr double bits(std::uint64_t b) { return std::bit_cast<double>(b); }
constexpr std::uint64_t raw(double x) { return std::bit_cast<std::uint64_t>(x); }

constexpr double kNaN = bits(0x7FF8000000000000);
constexpr double kInf = std::numeric_limits<double>::infinity();

// -1 until decided, then 0 or 1.
std::atomic<int> g_fma{-1};

// XGETBV faults unless the system has enabled XSAVE, so the CPUID bits are tested before it runs.
// A processor with FMA is not enough: the system must also preserve the AVX registers.
bool detect_fma() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool fma = (c >> 12) & 1, xsave = (c >> 26) & 1, osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
  if (!(fma && xsave && osxsave && avx)) return false;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  return (lo & 6) == 6;  // SSE and AVX register state enabled
}

int decide_fma() {
  static const int decided = detect_fma() ? 1 : 0;  // one-time, thread-safe
  int expected = -1;
  // Stores only over -1, so a value already put there by another thread or by the test hook stays,
  // and the load returns whichever came first.
  g_fma.compare_exchange_strong(expected, decided, std::memory_order_relaxed);
  return g_fma.load(std::memory_order_relaxed);
}

// Round to nearest, ties to even, as CVTSD2SL does under the default mode.
std::int32_t round_even(double t) { return static_cast<std::int32_t>(std::nearbyint(t)); }

// Arctangent of a small v as v plus a correction of v * z * n / d, with z = v * v.
double kernel(double v) {
  constexpr double P0 = bits(0x3FEC007FA1F72594);
  constexpr double P1 = bits(0xC03028545B6B807A);
  constexpr double P2 = bits(0xC052C08C36880273);
  constexpr double P3 = bits(0xC05EB8BF2D05BA25);
  constexpr double P4 = bits(0xC0503669FD28EC8E);
  constexpr double Q0 = bits(0x4038DBC45B14603C);
  constexpr double Q1 = bits(0x4064A0DD43B8FA25);
  constexpr double Q2 = bits(0x407B0E18D2E2BE3B);
  constexpr double Q3 = bits(0x407E563F13B049EA);
  constexpr double Q4 = bits(0x4068519EFBBD62EC);
  const double z = v * v;
  const double n = (((P1 - (P0 * z)) * z + P2) * z + P3) * z + P4;
  const double d = ((((z + Q0) * z + Q1) * z + Q2) * z + Q3) * z + Q4;
  return ((z * n) / d) * v + v;
}

bool odd_integer(double y) {
  // From 2^53 on, doubles are even integers. Written as a negated comparison, the test also sends
  // NaN and infinities out before the cast.
  if (!(std::fabs(y) < 9007199254740992.0)) return false;  // 2^53
  const double t = std::trunc(y);
  if (t != y) return false;
  return (static_cast<std::int64_t>(t) & 1) != 0;
}

}  // namespace

bool use_fma() {
  const int v = g_fma.load(std::memory_order_relaxed);
  return (v < 0 ? decide_fma() : v) != 0;
}

#ifdef NEXIL_TEST_HOOKS
void force_fma_for_test(bool on) {
  (void)decide_fma();
  g_fma.store(on ? 1 : 0, std::memory_order_relaxed);
}
#endif

// Splits x into k * ln2 + r, gets e^(r/16) - 1 from a polynomial, doubles its argument four times
// through q * (q + 2), and scales by 2^k. For x = 1, k is 1, r about 0.307 and r/16 about 0.0192.
double exp(double x) {
  constexpr double kOverflow = bits(0x40862E42FEFA39EF);
  constexpr double kLog2e = bits(0x3FF71547652B82FE);
  constexpr double kNegLn2U = bits(0xBFE62E42FEFA3000);
  constexpr double kNegLn2L = bits(0xBD53DE6AF278ECE6);
  constexpr double C8 = bits(0x3EFA01A01A01A01A);
  constexpr double C7 = bits(0x3F2A01A01A01A01A);
  constexpr double C6 = bits(0x3F56C16C16C16C17);
  constexpr double C5 = bits(0x3F81111111111111);
  constexpr double C4 = bits(0x3FA5555555555555);
  constexpr double C3 = bits(0x3FC5555555555555);

  if (x == kInf || x != x) return x;
  if (x == -kInf) return 0.0;
  if (x > kOverflow) return kInf;
  const double t = x * kLog2e;
  std::int32_t k;
  // Beyond these limits (2147483647.5 and -2147483648.5) the rounded value would not fit 32 bits.
  // Large positive x has returned already, so this serves very negative x, whose k leads to the
  // 0.0 return below.
  if (t >= bits(0x41DFFFFFFFE00000) || t < bits(0xC1E0000000100000)) {
    k = std::numeric_limits<std::int32_t>::min();
  } else {
    k = round_even(t);
  }
  const double kf = static_cast<double>(k);
  double m;
  if (use_fma()) {
    // ln2 is taken off in two parts, the large one first, so that r keeps bits a single product
    // would lose.
    double r = std::fma(kf, kNegLn2U, x);
    r = std::fma(kf, kNegLn2L, r);
    r = r * 0.0625;
    double p = std::fma(r, C8, C7);
    for (double c : {C6, C5, C4, C3, 0.5, 1.0}) p = std::fma(p, r, c);
    double q = p * r;
    // Three doublings here, the fourth fused with the final + 1; the unfused path runs all four in
    // its loop.
    for (int i = 0; i < 3; ++i) q = q * (q + 2.0);
    m = std::fma(q, q + 2.0, 1.0);
  } else {
    double r = x + (kNegLn2U * kf);
    r = (kNegLn2L * kf) + r;
    r = r * 0.0625;
    double p = C8 * r + C7;
    for (double c : {C6, C5, C4, C3, 0.5}) p = p * r + c;
    p = p * r + 1.0;
    double q = p * r;
    for (int i = 0; i < 4; ++i) q = (q + 2.0) * q;
    m = q + 1.0;
  }
  // e = k + 1023 wraps like the 32-bit register it was computed in.
  const std::int32_t e = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) + 1023u);
  if (e >= 1 && e <= 2046) return m * bits(static_cast<std::uint64_t>(e) << 52);
  if (e > 2046) return kInf;
  if (e < -52) return 0.0;
  // For results below the normal range, 2^(k+1022) is still a normal factor, and the last product,
  // with 2^-1022, rounds once into the subnormals. x = -745 gives k = -1075 and e = -52, the
  // lowest e that gets here.
  const std::uint64_t scaled = static_cast<std::uint64_t>(static_cast<std::uint32_t>(k) + 2045u) << 52;
  return (m * bits(scaled)) * bits(0x0010000000000000);
}

double log(double x) {
  constexpr double kSqrtHalf = bits(0x3FE6A09E667F3BCD);
  constexpr double L1 = bits(0x3FE5555555555593);
  constexpr double L2 = bits(0x3FD999999997FA04);
  constexpr double L3 = bits(0x3FD2492494229359);
  constexpr double L4 = bits(0x3FCC71C51D8E78AF);
  constexpr double L5 = bits(0x3FC7466496CB03DE);
  constexpr double L6 = bits(0x3FC39A09D078C69F);
  constexpr double L7 = bits(0x3FC2F112DF3E5244);
  constexpr double kLn2Hi = bits(0x3FE62E42FEE00000);
  constexpr double kLn2Lo = bits(0x3DEA39EF35793C76);

  const std::uint64_t b = raw(x);
  // The sign is masked off first so that both zeros give -Inf. The next test then turns the
  // remaining inputs with a sign bit, -Inf included, into NaN.
  if ((b & 0x7FFFFFFFFFFFFFFF) == 0) return -kInf;
  if (b >> 63) return kNaN;
  const std::uint64_t field = (b >> 52) & 0x7FF;
  if (field == 0x7FF) return x;
  const double f1 = bits((b & 0x000FFFFFFFFFFFFF) | 0x3FE0000000000000);
  double k = static_cast<double>(static_cast<std::int64_t>(field) - 1022);
  // Picks k so that 1 + f lies between sqrt(1/2) and sqrt(2). x = 1 starts as f1 = 0.5, k = 1 and
  // becomes f = 0, k = 0, so its logarithm is exactly 0.
  const double d = kSqrtHalf < f1 ? 0.0 : 1.0;
  k = k - d;
  const double f = ((d + 1.0) * f1) + (-1.0);
  const double s = f / (2.0 + f);
  const double s2 = s * s;
  const double s4 = s2 * s2;
  const double t2 = s4 * ((L6 * s4 + L4) * s4 + L2);
  const double t1 = s2 * (((L7 * s4 + L5) * s4 + L3) * s4 + L1);
  const double R = t1 + t2;
  const double hfsq = (0.5 * f) * f;
  const double a = (kLn2Lo * k) + ((R + hfsq) * s);
  const double bb = (hfsq - a) - f;
  return (k * kLn2Hi) - bb;
}

double ldexp(double frac, std::int32_t e) {
  if (frac == 0 || std::isinf(frac) || frac != frac) return frac;
  std::int64_t ex = e;
  if (std::fabs(frac) < bits(0x0010000000000000)) {
    frac = frac * bits(0x4330000000000000);
    ex -= 52;
  }
  const std::uint64_t b = raw(frac);
  // Exponent of the result, in 64 bits so that an e near either 32-bit limit cannot overflow the
  // sum.
  const std::int64_t n = ex + static_cast<std::int64_t>((b >> 52) & 0x7FF) - 1023;
  if (n < -1075) return std::copysign(0.0, frac);
  if (n > 1023) return frac < 0 ? -kInf : kInf;
  const std::uint64_t keep = b & 0x800FFFFFFFFFFFFF;
  // Builds a normal number 2^53 times too large and lets one product round it. For 1.0 and e =
  // -1075 that is a tie between 0 and the smallest subnormal, and goes to 0.
  if (n < -1022) return bits(keep | static_cast<std::uint64_t>(n + 1076) << 52) * bits(0x3CA0000000000000);
  return bits(keep | static_cast<std::uint64_t>(n + 1023) << 52) * 1.0;
}

double pow(double x, double y) {
  // Comes before the NaN test: pow(NaN, 0) and pow(1, NaN) are 1.
  if (x == 1 || y == 0) return 1;
  if (y == 1) return x;
  if (x != x || y != y) return kNaN;
  if (x == 0) {
    const bool neg_zero = std::signbit(x);
    if (y < 0) return neg_zero && odd_integer(y) ? -kInf : kInf;
    return neg_zero && odd_integer(y) ? x : 0.0;
  }
  if (std::isinf(y)) {
    if (x == -1) return 1;
    return (std::fabs(x) < 1) == (y == kInf) ? 0.0 : kInf;
  }
  if (std::isinf(x)) {
    // 1 / x is -0, so the nested call ends in the zero case: pow(-Inf, 3) becomes pow(-0.0, -3),
    // which is -Inf.
    if (x < 0) return pow(1 / x, -y);
    return y < 0 ? 0.0 : kInf;
  }
  if (y == 0.5) return std::sqrt(x);
  if (y == -0.5) return 1.0 / std::sqrt(x);

  double yi = std::trunc(std::fabs(y));
  double yf = std::fabs(y) - yi;
  if (yf != 0 && x < 0) return kNaN;
  // From 2^63 on, yi would not fit the loop's 64-bit counter. Such a y is an even integer, hence 1
  // for x = -1.
  if (yi >= bits(0x43E0000000000000)) {
    if (x == -1) return 1;
    return (std::fabs(x) < 1) == (y > 0) ? 0.0 : kInf;
  }
  double a1 = 1.0;
  std::int64_t ae = 0;
  if (yf != 0) {
    // Keeps the fraction within -0.5 to 0.5: y = 2.75 becomes yi = 3 and yf = -0.25.
    if (yf > 0.5) {
      yf = yf + (-1.0);
      yi = yi + 1.0;
    }
    a1 = exp(log(x) * yf);
  }

  // x = x1 * 2^xe with x1 in [0.5, 1).
  double x1 = x;
  std::int64_t xe = 0;
  {
    double v = x;
    if (std::fabs(v) < bits(0x0010000000000000)) {
      v = v * bits(0x4330000000000000);
      xe = -52;
    }
    const std::uint64_t b = raw(v);
    xe += static_cast<std::int64_t>((b >> 52) & 0x7FF) - 1022;
    x1 = bits((b & 0x800FFFFFFFFFFFFF) | 0x3FE0000000000000);
  }

  // Square and multiply, with a1 * 2^ae * (x1 * 2^xe)^i unchanged by each full round. For 3^5, x1
  // = 0.75 and xe = 2; the loop ends with a1 = 0.474609375 and ae = 9, and their product with 2^9
  // is 243.
  for (auto i = static_cast<std::int64_t>(yi); i != 0; i >>= 1) {
    // The result is far out of range by now; adding xe once is enough for ldexp to return zero or
    // infinity, and stops xe from growing further.
    if (xe < -4096 || xe > 4096) {
      ae += xe;
      break;
    }
    if (i & 1) {
      a1 = a1 * x1;
      ae += xe;
    }
    x1 = x1 * x1;
    xe <<= 1;
    if (x1 < 0.5) {
      x1 = x1 + x1;
      --xe;
    }
  }
  if (y < 0) {
    a1 = 1.0 / a1;
    ae = -ae;
  }
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return ldexp(a1, static_cast<std::int32_t>(ae < lo ? lo : ae > hi ? hi : ae));
}

double satan(double x) {
  constexpr double kTan3Pi8 = bits(0x4003504F333F9DE6);
  constexpr double kPi2 = bits(0x3FF921FB54442D18);
  constexpr double kPi4 = bits(0x3FE921FB54442D18);
  // The outer ranges reduce to kernel's: x = 2 uses (2 - 1) / (2 + 1) and x = 3 uses 1 / 3. NaN
  // fails both comparisons and passes through the last line.
  if (x <= bits(0x3FE51EB851EB851F)) return kernel(x);
  if (x > kTan3Pi8) return (kPi2 - kernel(1.0 / x)) + bits(0x3C91A62633145C07);
  return (kernel((x + (-1.0)) / (x + 1.0)) + kPi4) + bits(0x3C81A62633145C07);
}

double atan(double x) {
  // Returning x itself keeps the sign of -0.0.
  if (x == 0) return x;
  if (x > 0) return satan(x);
  return -satan(-x);
}

}  // namespace accel::gomath
