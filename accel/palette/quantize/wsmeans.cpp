#include "accel/palette/quantize/wsmeans.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <limits>
#include <memory_resource>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "accel/palette/quantize/glibc_rand.h"
#include "accel/palette/quantize/internal/team.h"
#include "accel/palette/colour/hct.h"

namespace accel::quantize {

namespace hct = ::accel::colour;

namespace {

constexpr double kWhiteX = 95.047, kWhiteY = 100.0, kWhiteZ = 108.883;

double distance(const Lab& x, const Lab& y) {
  const double dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

// Toward zero into 32 bits, saturating, NaN 0: how the former code turned
// the gain in distance into a whole number of Lab units.
std::int64_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483648LL;
  return static_cast<std::int64_t>(v);
}

int channel_of(double linear) {
  const double v = std::round(hct::true_delinearized(linear));  // halves away from zero
  if (!(v >= 0)) return 0;  // negative or NaN
  if (v > 255) return 255;
  return static_cast<int>(v);
}

// Distinct pixel words in order of first appearance with their counts:
// open addressing over the 24-bit words (the top byte is 0, so an all-ones
// slot is free).
class Distinct {
 public:
  // Sized for the usual scaled wallpaper at once; a large image with few
  // colours does not pay for slots it never fills.
  Distinct(std::size_t pixels, std::pmr::memory_resource* memory)
      : words(memory), counts(memory), keys_(memory), index_(memory) {
    std::size_t cap = 64;
    while (cap < pixels * 2 && cap < (std::size_t{1} << 16)) cap <<= 1;
    reset(cap);
    words.reserve(std::min(pixels, cap / 2));
    counts.reserve(std::min(pixels, cap / 2));
  }

  void add(std::uint32_t word) {
    std::size_t i = slot_of(word);
    if (keys_[i] == word) {
      ++counts[index_[i]];
      return;
    }
    keys_[i] = word;
    index_[i] = static_cast<std::uint32_t>(words.size());
    words.push_back(word);
    counts.push_back(1);
    if (words.size() * 2 > keys_.size()) grow();
  }

  std::pmr::vector<std::uint32_t> words;
  std::pmr::vector<std::int64_t> counts;

 private:
  static constexpr std::uint32_t kFree = 0xffffffffu;

  void reset(std::size_t cap) {
    keys_.assign(cap, kFree);
    index_.assign(cap, 0);
    mask_ = cap - 1;
  }

  std::size_t slot_of(std::uint32_t word) const {
    std::size_t i = (static_cast<std::size_t>(word) * 0x9e3779b97f4a7c15ull >> 20) & mask_;
    while (keys_[i] != kFree && keys_[i] != word) i = (i + 1) & mask_;
    return i;
  }

  void grow() {
    reset(keys_.size() * 2);
    for (std::size_t n = 0; n < words.size(); ++n) {
      std::size_t i = slot_of(words[n]);
      keys_[i] = words[n];
      index_[i] = static_cast<std::uint32_t>(n);
    }
  }

  std::pmr::vector<std::uint32_t> keys_;
  std::pmr::vector<std::uint32_t> index_;
  std::size_t mask_ = 0;
};

// The gap below which a colour cannot move, less far more than the
// rounding of the square roots and sums that maintain the bounds could
// ever amount to (distances in Lab stay below a thousand).
constexpr double kSettled = 4.0 - 1e-6;
constexpr double kRounding = 1e-9;

// An assist's share of each step is worth its wake from this many
// distinct colours.
constexpr std::size_t kAssistedColours = 2048;

// Each thread takes at least this many distinct colours. Starting the
// helper and handing it its part of every step costs more processor time
// than the part saves below that, and the run ends no sooner: a 4K
// artwork wallpaper of 6,513 distinct colours in its 171 x 96 pixels took
// 0.6 ms more processor time with a helper and as long, where a
// photograph's 15,000 colours still finish 0.6 ms sooner with one.
constexpr std::size_t kPointsPerThread = 6144;
// Two threads: each helper is started, woken and fed at every step, and on
// a machine with other work it also waits for a processor of its own at
// every step. With six, a 4K artwork wallpaper's 171 x 96 pixels took
// more processor time and no less wall time than with two (or one) at a
// load of 12 to 17 on 15 processors; a second thread still halves the
// search where a processor is free.
constexpr unsigned kMaxThreads = 2;
constexpr std::size_t kCacheLine = 64;

// One row of `width` values per thread, each row starting on a cache line
// and no line shared with another row or with the heap around them;
// zeroed at first.
template <class T>
class ThreadRows {
 public:
  ThreadRows(unsigned threads, std::size_t width)
      : lines_per_row_((width * sizeof(T) + kCacheLine - 1) / kCacheLine),
        lines_(std::size_t{threads} * lines_per_row_ + 2) {}
  T* row(unsigned t) { return reinterpret_cast<T*>(&lines_[1 + t * lines_per_row_]); }
  void clear() { std::fill(lines_.begin(), lines_.end(), Line{}); }

 private:
  struct alignas(kCacheLine) Line {
    unsigned char bytes[kCacheLine] = {};
  };
  std::size_t lines_per_row_;
  std::vector<Line> lines_;  // a guard line before and after the rows
};

// At most this many centres that moved far get distances of their own.
constexpr std::size_t kFarCentres = 6;

}  // namespace

namespace detail {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The second smallest keeps a value equal to the smallest: both are
// counted. The earliest centre at the smallest distance is `index`: a
// strictly smaller distance replaces it.
[[gnu::always_inline]] inline void keep_two(Nearest& s, double d, std::size_t j) {
  if (d < s.first) s.index = j;
  s.second = std::min(s.second, std::max(s.first, d));
  s.first = std::min(s.first, d);
}

// Inlined into each vector form for its last few centres: a jump from
// AVX code into code built without it would run that code, and what
// follows, with the upper halves of the vector registers dirty.
[[gnu::always_inline]] inline Nearest nearest_scalar(const Lab& point, const CentreColumns& c, std::size_t from,
                                                     std::size_t k, Nearest nearest) {
  for (std::size_t j = from; j < k; ++j) {
    const double dl = point.l - c.l[j], da = point.a - c.a[j], db = point.b - c.b[j];
    keep_two(nearest, dl * dl + da * da + db * db, j);
  }
  return nearest;
}

// Lane minima are gathered into the two smallest overall, and the earliest
// centre among the lanes that hold the smallest: which of the values comes
// first does not change them (distances are never NaN nor -0).
[[gnu::always_inline]] inline Nearest gather(const double* firsts, const double* seconds, const double* indices,
                                             std::size_t lanes) {
  Nearest s{kInf, kInf, 0};
  for (std::size_t i = 0; i < lanes; ++i) {
    s.second = std::min({s.second, std::max(s.first, firsts[i]), seconds[i]});
    s.first = std::min(s.first, firsts[i]);
  }
  double earliest = kInf;
  for (std::size_t i = 0; i < lanes; ++i)
    if (firsts[i] == s.first) earliest = std::min(earliest, indices[i]);
  if (earliest != kInf) s.index = static_cast<std::size_t>(earliest);
  return s;
}

#if defined(__x86_64__)
// Two running pairs of minima with their centres: one chain would wait on
// the latency of each comparison.
struct Avx2Lane {
  __m256d first, second, index, at;
};

[[gnu::target("avx2"), gnu::always_inline]] inline void avx2_keep(Avx2Lane& lane, __m256d pl, __m256d pa,
                                                                   __m256d pb, const CentreColumns& c,
                                                                   std::size_t j) {
  const __m256d dl = _mm256_sub_pd(pl, _mm256_loadu_pd(c.l + j));
  const __m256d da = _mm256_sub_pd(pa, _mm256_loadu_pd(c.a + j));
  const __m256d db = _mm256_sub_pd(pb, _mm256_loadu_pd(c.b + j));
  const __m256d d =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dl, dl), _mm256_mul_pd(da, da)), _mm256_mul_pd(db, db));
  lane.index = _mm256_blendv_pd(lane.index, lane.at, _mm256_cmp_pd(d, lane.first, _CMP_LT_OQ));
  lane.second = _mm256_min_pd(lane.second, _mm256_max_pd(lane.first, d));
  lane.first = _mm256_min_pd(lane.first, d);
}

[[gnu::target("avx2")]] Nearest nearest_avx2(const Lab& point, const CentreColumns& c, std::size_t k) {
  const __m256d inf = _mm256_set1_pd(kInf), eight = _mm256_set1_pd(8.0);
  const __m256d pl = _mm256_set1_pd(point.l), pa = _mm256_set1_pd(point.a), pb = _mm256_set1_pd(point.b);
  Avx2Lane low{inf, inf, _mm256_setzero_pd(), _mm256_setr_pd(0, 1, 2, 3)};
  Avx2Lane high{inf, inf, _mm256_setzero_pd(), _mm256_setr_pd(4, 5, 6, 7)};
  std::size_t j = 0;
  for (; j + 8 <= k; j += 8) {
    avx2_keep(low, pl, pa, pb, c, j);
    avx2_keep(high, pl, pa, pb, c, j + 4);
    low.at = _mm256_add_pd(low.at, eight);
    high.at = _mm256_add_pd(high.at, eight);
  }
  if (j + 4 <= k) {
    avx2_keep(low, pl, pa, pb, c, j);
    j += 4;
  }
  double firsts[8], seconds[8], indices[8];
  _mm256_storeu_pd(firsts, low.first);
  _mm256_storeu_pd(firsts + 4, high.first);
  _mm256_storeu_pd(seconds, low.second);
  _mm256_storeu_pd(seconds + 4, high.second);
  _mm256_storeu_pd(indices, low.index);
  _mm256_storeu_pd(indices + 4, high.index);
  return nearest_scalar(point, c, j, k, gather(firsts, seconds, indices, 8));
}

Nearest nearest_sse2(const Lab& point, const CentreColumns& c, std::size_t k) {
  const __m128d pl = _mm_set1_pd(point.l), pa = _mm_set1_pd(point.a), pb = _mm_set1_pd(point.b);
  const __m128d inf = _mm_set1_pd(kInf), two = _mm_set1_pd(2.0);
  __m128d first = inf, second = inf, index = _mm_setzero_pd(), at = _mm_setr_pd(0, 1);
  std::size_t j = 0;
  for (; j + 2 <= k; j += 2, at = _mm_add_pd(at, two)) {
    const __m128d dl = _mm_sub_pd(pl, _mm_loadu_pd(c.l + j));
    const __m128d da = _mm_sub_pd(pa, _mm_loadu_pd(c.a + j));
    const __m128d db = _mm_sub_pd(pb, _mm_loadu_pd(c.b + j));
    const __m128d d = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dl, dl), _mm_mul_pd(da, da)), _mm_mul_pd(db, db));
    const __m128d nearer = _mm_cmplt_pd(d, first);
    index = _mm_or_pd(_mm_and_pd(nearer, at), _mm_andnot_pd(nearer, index));
    second = _mm_min_pd(second, _mm_max_pd(first, d));
    first = _mm_min_pd(first, d);
  }
  double firsts[2], seconds[2], indices[2];
  _mm_storeu_pd(firsts, first);
  _mm_storeu_pd(seconds, second);
  _mm_storeu_pd(indices, index);
  return nearest_scalar(point, c, j, k, gather(firsts, seconds, indices, 2));
}
#endif

}  // namespace

bool has_lanes(Lanes lanes) {
#if defined(__x86_64__)
  switch (lanes) {
    case Lanes::Scalar:
    case Lanes::Sse2:
      return true;
    case Lanes::Avx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
#else
  return lanes == Lanes::Scalar;
#endif
}

Lanes widest_lanes() {
  static const Lanes widest = has_lanes(Lanes::Avx2)   ? Lanes::Avx2
                              : has_lanes(Lanes::Sse2) ? Lanes::Sse2
                                                       : Lanes::Scalar;
  return widest;
}

Nearest nearest_two(Lanes lanes, const Lab& point, const CentreColumns& centres, std::size_t k) {
#if defined(__x86_64__)
  if (lanes == Lanes::Avx2) return nearest_avx2(point, centres, k);
  if (lanes == Lanes::Sse2) return nearest_sse2(point, centres, k);
#endif
  return nearest_scalar(point, centres, 0, k, Nearest{kInf, kInf, 0});
}

#if defined(__x86_64__)
namespace {

// pow(t, 0.3333333333333333) of four t in (kEpsilon, 2), the bits the C
// library gives, in a sixth of the time of four calls. The exponent is 1/3 less
// 1/(3 * 2^54), so the value is cbrt(t) * (1 - ln(t) / (3 * 2^54)): the
// cube root from an estimate and two Newton steps, its residual t - r^3
// taken exactly with fused products, which leaves the value known to
// about 10^-21 of itself before the one rounding. The library's pow is
// within 0.54 of a unit in the last place, so it rounds to the same
// double unless the exact value lies within 0.04 of a unit of halfway
// between two: lanes within 1/16 of halfway, or at a power of two where
// the unit changes, are marked in `unsure` for pow to answer.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d cube_root_lanes(__m256d t, __m256d& unsure) {
  const __m256i bits = _mm256_castpd_si256(t);
  const __m256i mantissa = _mm256_set1_epi64x(0x000fffffffffffffLL);
  const __m256d one = _mm256_set1_pd(1.0), third = _mm256_set1_pd(1.0 / 3.0);
  // t = m * 2^e with m in [1, 2).
  const __m256d m =
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, mantissa), _mm256_castpd_si256(one)));
  const __m256d e = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000LL))),
      _mm256_set1_pd(4503599627370496.0 + 1023.0));
  // 2^(-e/3) = 2^q * 2^(s/3) with -e = 3q + s.
  const __m256d minus_e = _mm256_sub_pd(_mm256_setzero_pd(), e);
  const __m256d q = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(minus_e, _mm256_set1_pd(0.5)), third));
  const __m256d s = _mm256_fnmadd_pd(_mm256_set1_pd(3.0), q, minus_e);
  __m256d scale = _mm256_blendv_pd(one, _mm256_set1_pd(1.2599210498948732), _mm256_cmp_pd(s, one, _CMP_EQ_OQ));
  scale = _mm256_blendv_pd(scale, _mm256_set1_pd(1.5874010519681994),
                           _mm256_cmp_pd(s, _mm256_set1_pd(2.0), _CMP_EQ_OQ));
  scale = _mm256_mul_pd(scale, _mm256_castsi256_pd(_mm256_slli_epi64(
                                   _mm256_castpd_si256(_mm256_add_pd(q, _mm256_set1_pd(4503599627370496.0 + 1023.0))),
                                   52)));
  // t^(-1/3) = m^(-1/3) * 2^(-e/3), the first within 0.075%.
  __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(-0.04819684350450343), m, _mm256_set1_pd(0.30761772624299927));
  y = _mm256_fmadd_pd(y, m, _mm256_set1_pd(-0.7915273427660697));
  y = _mm256_fmadd_pd(y, m, _mm256_set1_pd(1.531358766363584));
  y = _mm256_mul_pd(y, scale);
  for (int step = 0; step < 2; ++step) {
    const __m256d y3 = _mm256_mul_pd(_mm256_mul_pd(y, y), y);
    y = _mm256_fmadd_pd(_mm256_mul_pd(y, _mm256_fnmadd_pd(t, y3, one)), third, y);
  }
  const __m256d y2 = _mm256_mul_pd(y, y);
  const __m256d r = _mm256_mul_pd(t, y2);
  // r^3 = h3 + l3 + lo * r, the first two exact; t - h3 is exact as the
  // two are close.
  const __m256d hi = _mm256_mul_pd(r, r), lo = _mm256_fmsub_pd(r, r, hi);
  const __m256d h3 = _mm256_mul_pd(hi, r), l3 = _mm256_fmsub_pd(hi, r, h3);
  const __m256d residual = _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(t, h3), l3), _mm256_mul_pd(lo, r));
  const __m256d newton = _mm256_mul_pd(_mm256_mul_pd(residual, y2), third);
  // ln t to within a hundredth is plenty for a term under a unit.
  __m256d log2m = _mm256_fmadd_pd(_mm256_set1_pd(-0.33688028486009), m, _mm256_set1_pd(1.9948964587497906));
  log2m = _mm256_fmadd_pd(log2m, m, _mm256_set1_pd(-1.6489857367980396));
  const __m256d ln_t = _mm256_mul_pd(_mm256_add_pd(e, log2m), _mm256_set1_pd(0.6931471805599453));
  const __m256d tilt = _mm256_mul_pd(_mm256_mul_pd(r, ln_t), _mm256_set1_pd(1.0 / (3.0 * 18014398509481984.0)));
  const __m256d correction = _mm256_sub_pd(newton, tilt);
  const __m256d result = _mm256_add_pd(r, correction);
  // What the rounding dropped, exactly, as |r| > |correction|.
  const __m256d dropped = _mm256_sub_pd(correction, _mm256_sub_pd(result, r));
  const __m256i result_bits = _mm256_castpd_si256(result);
  const __m256d unit = _mm256_castsi256_pd(
      _mm256_sub_epi64(_mm256_andnot_si256(mantissa, result_bits), _mm256_set1_epi64x(std::int64_t{52} << 52)));
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), dropped);
  unsure = _mm256_or_pd(
      _mm256_cmp_pd(magnitude, _mm256_mul_pd(unit, _mm256_set1_pd(0.4375)), _CMP_GE_OQ),
      _mm256_or_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(result_bits, mantissa),
                                                          _mm256_setzero_si256())),
                   _mm256_cmp_pd(t, _mm256_set1_pd(2.0), _CMP_GE_OQ)));
  return result;
}

// As lab_from_int sums the channels: left to right, no fused products.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d mix_lanes(__m256d r, __m256d g, __m256d b, double cr,
                                                                         double cg, double cb) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(cr), r), _mm256_mul_pd(_mm256_set1_pd(cg), g)),
                       _mm256_mul_pd(_mm256_set1_pd(cb), b));
}

// table[index] in four lanes, by the masked form: the plain one starts
// from an undefined register, which the compiler reports as read
// uninitialised.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d gather_lanes(const double* table, __m128i index) {
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index,
                                  _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// X/Xn, Y/Yn and Z/Zn of `count` colours (a multiple of four) into three
// runs of `count`.
[[gnu::target("avx2,fma")]] void white_ratios_avx2(const std::uint32_t* words, std::size_t count, double* t) {
  const double* linear = hct::linearized_table();
  const __m128i byte = _mm_set1_epi32(0xff);
  for (std::size_t i = 0; i < count; i += 4) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    const __m256d r = gather_lanes(linear, _mm_and_si128(_mm_srli_epi32(w, 16), byte));
    const __m256d g = gather_lanes(linear, _mm_and_si128(_mm_srli_epi32(w, 8), byte));
    const __m256d b = gather_lanes(linear, _mm_and_si128(w, byte));
    _mm256_store_pd(t + i, _mm256_div_pd(mix_lanes(r, g, b, 0.41233895, 0.35762064, 0.18051042),
                                         _mm256_set1_pd(kWhiteX)));
    _mm256_store_pd(t + count + i,
                    _mm256_div_pd(mix_lanes(r, g, b, 0.2126, 0.7152, 0.0722), _mm256_set1_pd(kWhiteY)));
    _mm256_store_pd(t + 2 * count + i, _mm256_div_pd(mix_lanes(r, g, b, 0.01932141, 0.11916382, 0.95034478),
                                                     _mm256_set1_pd(kWhiteZ)));
  }
}

// hct::lab_f of `count` values (a multiple of four): the linear branch in
// the scalar's own operations, the cube root above; unsure[v] has a bit
// for each lane of values 4v..4v+3 that pow must answer instead. A run of
// values keeps several of the root's long chains in flight at once.
[[gnu::target("avx2,fma")]] void lab_f_avx2(const double* t, std::size_t count, double* f, std::uint8_t* unsure) {
  constexpr int kTogether = 3;
  for (std::size_t i = 0; i < count; i += 4 * kTogether) {
    __m256d v[kTogether], root[kTogether], doubt[kTogether];
#pragma GCC unroll 4
    for (int u = 0; u < kTogether; ++u) v[u] = _mm256_load_pd(t + i + 4 * u);
#pragma GCC unroll 4
    for (int u = 0; u < kTogether; ++u) root[u] = cube_root_lanes(v[u], doubt[u]);
#pragma GCC unroll 4
    for (int u = 0; u < kTogether; ++u) {
      const __m256d rooted = _mm256_cmp_pd(v[u], _mm256_set1_pd(hct::kEpsilon), _CMP_GT_OQ);
      __m256d value = root[u];
      // Only the darkest colours take the linear branch: its division is
      // skipped where no lane needs it.
      if (_mm256_movemask_pd(rooted) != 0xf)
        value = _mm256_blendv_pd(
            _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(hct::kKappa), v[u]), _mm256_set1_pd(16.0)),
                          _mm256_set1_pd(116.0)),
            value, rooted);
      _mm256_store_pd(f + i + 4 * u, value);
      unsure[i / 4 + u] = static_cast<std::uint8_t>(_mm256_movemask_pd(_mm256_and_pd(doubt[u], rooted)));
    }
  }
}

}  // namespace
#endif

void labs_from_ints(const std::uint32_t* words, std::size_t n, Lab* out) {
  std::size_t done = 0;
#if defined(__x86_64__)
  static const bool lanes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (lanes) {
    constexpr std::size_t kRun = 256;
    alignas(32) double t[3 * kRun], f[3 * kRun];
    std::uint8_t unsure[3 * kRun / 4];
    while (n - done >= 4) {
      const std::size_t count = std::min(kRun, (n - done) / 4 * 4);
      white_ratios_avx2(words + done, count, t);
      lab_f_avx2(t, 3 * count, f, unsure);
      for (std::size_t v = 0; v < 3 * count / 4; ++v)
        for (unsigned lane = 0; unsure[v] != 0 && lane < 4; ++lane)
          if (unsure[v] & (1u << lane)) f[4 * v + lane] = hct::lab_f(t[4 * v + lane]);
      for (std::size_t i = 0; i < count; ++i) {
        const double fx = f[i], fy = f[count + i], fz = f[2 * count + i];
        out[done + i] = Lab{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
      }
      done += count;
    }
  }
#endif
  for (; done < n; ++done) out[done] = lab_from_int(words[done]);
}

}  // namespace detail

Lab lab_from_int(std::uint32_t argb) {
  const double r = hct::linearized(static_cast<int>((argb >> 16) & 0xff));
  const double g = hct::linearized(static_cast<int>((argb >> 8) & 0xff));
  const double b = hct::linearized(static_cast<int>(argb & 0xff));
  const double x = 0.41233895 * r + 0.35762064 * g + 0.18051042 * b;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = 0.01932141 * r + 0.11916382 * g + 0.95034478 * b;
  const double fx = hct::lab_f(x / kWhiteX);
  const double fy = hct::lab_f(y / kWhiteY);
  const double fz = hct::lab_f(z / kWhiteZ);
  return Lab{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

std::uint32_t int_from_lab(const Lab& lab) {
  const double fy = (lab.l + 16.0) / 116.0;
  const double fx = lab.a / 500.0 + fy;
  const double fz = fy - lab.b / 200.0;
  const double fx3 = fx * fx * fx;
  const double x = fx3 > hct::kEpsilon ? fx3 : (116.0 * fx - 16.0) / hct::kKappa;
  const double y = lab.l > 8.0 ? fy * fy * fy : lab.l / hct::kKappa;
  const double fz3 = fz * fz * fz;
  const double z = fz3 > hct::kEpsilon ? fz3 : (116.0 * fz - 16.0) / hct::kKappa;
  const double xs = x * kWhiteX, ys = y * kWhiteY, zs = z * kWhiteZ;
  const double lr = 3.2406 * xs - 1.5372 * ys - 0.4986 * zs;
  const double lg = -0.9689 * xs + 1.8758 * ys + 0.0415 * zs;
  const double lb = 0.0557 * xs - 0.204 * ys + 1.057 * zs;
  const auto r = static_cast<std::uint32_t>(channel_of(lr));
  const auto g = static_cast<std::uint32_t>(channel_of(lg));
  const auto b = static_cast<std::uint32_t>(channel_of(lb));
  return 0xff000000u | (r << 16) | (g << 8) | b;
}

ColourCounts quantize_wsmeans(std::span<const std::uint32_t> pixels, std::span<const std::uint32_t> starting,
                              int max_colours, std::pmr::memory_resource* memory) {
  if (pixels.empty() || starting.empty() || max_colours <= 0) return {};
  return quantize_wsmeans_from(
      pixels, [&] { return std::vector<std::uint32_t>(starting.begin(), starting.end()); }, max_colours, memory);
}

ColourCounts quantize_wsmeans_from(std::span<const std::uint32_t> pixels, const Starting& make_starting,
                                   int max_colours, std::pmr::memory_resource* memory, const Assist* assist) {
  if (pixels.empty() || max_colours <= 0) return {};

  Distinct distinct(pixels.size(), memory);
  for (std::uint32_t w : pixels) distinct.add(w);
  const std::size_t n = distinct.words.size();
  std::pmr::vector<Lab> points(n, memory);

  // Which centre each point goes to depends only on the centres, so the
  // points are shared out among threads, as are their Lab values; the
  // random start and the sums of the recentring stay on one thread, in
  // point order.
  detail::Team::Lease team;
  const unsigned threads =
      !team ? 1
            : static_cast<unsigned>(std::clamp<std::size_t>(n / kPointsPerThread, 1,
                                                            std::clamp(std::thread::hardware_concurrency(), 1u,
                                                                       kMaxThreads)));
  // The colours' shares: one a thread, and two where an assist takes the
  // second in each step (or leaves it to this thread where it has not
  // begun by then).
  const unsigned shares = threads == 1 && assist && n >= kAssistedColours ? 2 : threads;
  const std::size_t chunk = (n + shares - 1) / shares;

  // A helper converts the colours to Lab while this thread makes the
  // starting colours: in vector lanes it is done before Wu's boxes are,
  // and waking the other helpers for it cost this thread more than their
  // share saved. They are started now all the same, before the steps
  // that need them.
  std::vector<std::uint32_t> starting;
  if (threads > 1) {
    // In pieces taken in turn, by the helper and then by this thread: a
    // helper that is slow to wake leaves its share to this one.
    constexpr std::size_t kPiece = 256;
    std::atomic<std::size_t> next{0};
    auto convert = [&](unsigned) {
      for (std::size_t from; (from = next.fetch_add(kPiece, std::memory_order_relaxed)) < n;)
        detail::labs_from_ints(distinct.words.data() + from, std::min(n, from + kPiece) - from, points.data() + from);
    };
    team.prepare(threads - 1);
    team.start(1, convert);
    starting = make_starting();
    convert(0);
    team.wait();
  } else {
    detail::labs_from_ints(distinct.words.data(), n, points.data());
    starting = make_starting();
  }
  if (starting.empty()) return {};

  const std::size_t k =
      std::min({static_cast<std::size_t>(max_colours), n, starting.size()});
  std::vector<Lab> centres(k);
  std::pmr::vector<std::uint32_t> cluster(n, memory);
  const detail::Lanes lanes = detail::widest_lanes();
  std::vector<std::int64_t> totals(k, 0);
  std::vector<Lab> sums(k);

  // A colour moves only when another centre is at least 4 units nearer
  // than its own. Each colour keeps a distance its own centre is no
  // farther than (`upper`) and one every other centre is no nearer than
  // (`lower`); as centres drift the two loosen by the drift, and while they
  // stay less than 4 apart (with room for rounding) the colour cannot move
  // and its distances are not computed. A colour that is looked at goes
  // through exactly the search it always did.
  std::pmr::vector<double> upper(n, std::numeric_limits<double>::infinity(), memory), lower(n, 0.0, memory);
  std::vector<double> drift(k, 0.0);
  double widest_drift = 0.0, second_drift = 0.0;
  std::size_t widest_index = 0;
  // The centres that moved farthest, when a few moved much farther than
  // the rest, and the largest drifts of the rest.
  std::array<std::uint32_t, kFarCentres> far{};
  std::size_t far_count = 0, far_rest_index = 0;
  double far_rest = 0.0, far_rest_second = 0.0;
  std::vector<std::uint32_t> by_drift(k);

  std::vector<double> column_l(k), column_a(k), column_b(k);
  const detail::CentreColumns columns{column_l.data(), column_a.data(), column_b.data()};
  // What each thread writes as it goes lies on cache lines of its own: a
  // line shared with what another thread reads or writes would travel
  // between their caches for every colour.
  struct alignas(kCacheLine) Outcome {
    bool moved = false;
  };
  std::vector<Outcome> outcomes(shares);
  // The clusters each thread's colours left or joined: only their sums
  // change, so only their centres are summed again.
  ThreadRows<char> touched(shares, k);
  // Each thread takes its own colours in pieces, then helps the others
  // through the same counters: a helper that woke late, or colours that
  // need longer searches, would otherwise hold the whole step up, while
  // what a colour's search finds does not depend on who runs it. Most
  // colours still stay with the thread whose cache holds them.
  struct alignas(kCacheLine) Cursor {
    std::atomic<std::size_t> next{0};
  };
  std::vector<Cursor> cursors(shares);
  constexpr std::size_t kSearchPiece = 128;
  auto reassign = [&](unsigned t) {
    char* moves = touched.row(t);
    // The arrays' addresses and this step's drifts held in registers: as
    // far as the compiler knows, a store to a bound could change the
    // vectors themselves, and each access would read them again.
    std::uint32_t* const clusters = cluster.data();
    double* const uppers = upper.data();
    double* const lowers = lower.data();
    const double* const drifts = drift.data();
    const Lab* const colours = points.data();
    const Lab* const centre = centres.data();
    const std::uint32_t* const far_ones = far.data();
    const std::size_t widest = widest_index, fars = far_count, rest_at = far_rest_index;
    const double widest_moved = widest_drift, second_moved = second_drift;
    const double rest = far_rest, rest_second = far_rest_second;
    bool moved = false;
    auto search = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t p = clusters[i];
        const double before = lowers[i];
        double up = uppers[i] + drifts[p];
        double low = before - (p == widest ? second_moved : widest_moved);
        if (up - low < kSettled) {
          uppers[i] = up;
          lowers[i] = low;
          continue;
        }
        // Before a search of every centre, the bounds are tightened by the
        // distance to our own centre and to the few centres that moved far:
        // the others' bound then loosens only by the largest of the small
        // drifts.
        const Lab& point = colours[i];
        const double old = distance(point, centre[p]);
        const double own = std::sqrt(old);
        up = own + kRounding;
        uppers[i] = up;
        if (up - low < kSettled) {
          lowers[i] = low;
          continue;
        }
        if (fars != 0) {
          double bound = before - (p == rest_at ? rest_second : rest);
          for (std::size_t f = 0; f < fars; ++f)
            if (far_ones[f] != p)
              bound = std::min(bound, std::sqrt(distance(point, centre[far_ones[f]])) - kRounding);
          low = std::max(low, bound);
          if (up - low < kSettled) {
            lowers[i] = low;
            continue;
          }
        }
        // Every centre's distance, in vector lanes. The former search
        // skipped the centres at least twice as far from ours as the point,
        // which are no nearer than our own: what it found and the bound it
        // left are the same, as only centres nearer than ours move a colour
        // and the bound is capped at our own distance.
        const detail::Nearest nearest = detail::nearest_two(lanes, point, columns, k);
        if (!(nearest.first < old)) {
          lowers[i] = std::min(std::sqrt(nearest.second), own) - kRounding;
          continue;
        }
        // The earliest of the nearest, as a scan from cluster 0 that replaces
        // only on a strictly smaller distance finds it.
        const std::size_t best_j = nearest.index;
        const double best = nearest.first;
        const std::int64_t change = trunc_i32(std::sqrt(best) - own);
        if ((change < 0 ? -change : change) > 3) {
          moved = true;
          clusters[i] = static_cast<std::uint32_t>(best_j);
          moves[p] = moves[best_j] = 1;
          uppers[i] = std::sqrt(best) + kRounding;
          lowers[i] = std::min(std::sqrt(nearest.second), own) - kRounding;
        } else {
          lowers[i] = std::sqrt(best) - kRounding;
        }
      }
    };
    for (unsigned v = 0; v < shares; ++v) {
      const unsigned owner = (t + v) % shares;
      const std::size_t end = std::min(n, chunk * (owner + 1));
      for (std::size_t from; (from = cursors[owner].next.fetch_add(kSearchPiece, std::memory_order_relaxed)) < end;)
        search(from, std::min(end, from + kSearchPiece));
    }
    outcomes[t].moved = moved;
  };
  detail::labs_from_ints(starting.data(), k, centres.data());
  GlibcRand rand;
  const detail::Modulo modulo(static_cast<std::uint32_t>(k));
  for (std::size_t i = 0; i < n; ++i) cluster[i] = modulo.of(rand.next_raw() >> 1);

  // A cluster whose colours stayed the same sums them in the same order
  // to the same centre: its sums and its centre are kept. At first every
  // centre is new.
  std::vector<char> stale(k, 1);
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    for (std::size_t i = 0; i < k; ++i) {
      column_l[i] = centres[i].l;
      column_a[i] = centres[i].a;
      column_b[i] = centres[i].b;
    }
    // Even an iteration that searches few colours is shared: each
    // thread's colours stay in its own cache, where one thread passing
    // over them all would fetch every line from the others'.
    for (unsigned t = 0; t < shares; ++t) {
      cursors[t].next.store(std::min(n, chunk * t), std::memory_order_relaxed);
      // A share's outcome is its own runner's: a share the assist does
      // not take is this thread's, and the assist's last would otherwise
      // stand.
      outcomes[t].moved = false;
    }
    if (threads > 1) {
      team.start(threads - 1, reassign);
      reassign(0);
      team.wait();
    } else if (shares > 1 && assist->start([&reassign] { reassign(1); })) {
      reassign(0);
      assist->wait();
    } else {
      reassign(0);
    }
    bool moved = false;
    for (const Outcome& o : outcomes) moved = moved || o.moved;
    if (!moved && iteration != 0) break;

    for (std::size_t c = 0; c < k; ++c) {
      if (iteration != 0) {
        stale[c] = 0;
        for (unsigned t = 0; t < shares; ++t) stale[c] |= touched.row(t)[c];
      }
      if (stale[c]) {
        totals[c] = 0;
        sums[c] = Lab{};
      }
    }
    touched.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = cluster[i];
      if (!stale[c]) continue;
      const std::int64_t count = distinct.counts[i];
      const double weight = static_cast<double>(count);
      totals[c] += count;
      sums[c].l += points[i].l * weight;
      sums[c].a += points[i].a * weight;
      sums[c].b += points[i].b * weight;
    }
    widest_drift = second_drift = 0.0;
    widest_index = 0;
    for (std::size_t c = 0; c < k; ++c) {
      if (!stale[c]) {
        drift[c] = 0.0;
        continue;
      }
      Lab moved_to{};
      if (totals[c] != 0) {
        const double t = static_cast<double>(totals[c]);
        moved_to = Lab{sums[c].l / t, sums[c].a / t, sums[c].b / t};
      }
      drift[c] = std::sqrt(distance(moved_to, centres[c])) + kRounding;
      centres[c] = moved_to;
      if (drift[c] > widest_drift) {
        second_drift = widest_drift;
        widest_drift = drift[c];
        widest_index = c;
      } else if (drift[c] > second_drift) {
        second_drift = drift[c];
      }
    }
    far_count = 0;
    if (k > kFarCentres + 1 && widest_drift > 0.0) {
      for (std::size_t c = 0; c < k; ++c) by_drift[c] = static_cast<std::uint32_t>(c);
      std::partial_sort(by_drift.begin(), by_drift.begin() + kFarCentres + 2, by_drift.end(),
                        [&](std::uint32_t x, std::uint32_t y) { return drift[x] > drift[y]; });
      // Each far centre costs every searched colour a distance: worth it
      // only when the rest moved much less.
      std::size_t count = 0;
      while (count < kFarCentres && drift[by_drift[count]] > 2.0 * drift[by_drift[kFarCentres]] + 0.5) ++count;
      if (count != 0) {
        far_count = count;
        std::copy_n(by_drift.begin(), count, far.begin());
        far_rest_index = by_drift[count];
        far_rest = drift[by_drift[count]];
        far_rest_second = drift[by_drift[count + 1]];
      }
    }
  }

  ColourCounts out;
  for (std::size_t c = 0; c < k; ++c) {
    if (totals[c] == 0) continue;
    const std::uint32_t argb = int_from_lab(centres[c]);
    const auto count = static_cast<std::uint32_t>(totals[c]);
    auto seen = std::find_if(out.begin(), out.end(), [&](const ColourCount& e) { return e.argb == argb; });
    if (seen != out.end())
      seen->count += count;
    else
      out.push_back({argb, count});
  }
  std::sort(out.begin(), out.end(), [](const ColourCount& a, const ColourCount& b) { return a.argb < b.argb; });
  return out;
}

}  // namespace accel::quantize
