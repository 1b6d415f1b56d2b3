/*
 * Runs a weighted k-means in Lab over the distinct colours of an image. quantize_wsmeans counts
 * the distinct words, converts them and the starting colours to Lab, and draws the first clusters
 * from GlibcRand. It then alternates between moving points to nearer centres and recomputing the
 * centres as weighted means. The distances come from detail::masked_distances, whose scalar and
 * vector forms follow the same arithmetic so that the processor does not change the result.
 * Centres that still own pixels go back to ARGB, merged where equal and sorted by value.
 */
#include "accel/quantize/wsmeans.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "accel/quantize/glibc_rand.h"
#include "accel/colour/hct.h"

namespace accel::quantize {

namespace hct = ::accel::colour;

namespace {

constexpr double kWhiteX = 95.047, kWhiteY = 100.0, kWhiteZ = 108.883;

// Squared, with no root taken: comparisons need only the order, and quantize_wsmeans takes the
// roots itself where it needs Lab units.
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
  // Written as a negated >= because a comparison with NaN is false; a plain v < 0 would let NaN
  // through to the cast, which is undefined for it.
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
  explicit Distinct(std::size_t pixels) {
    // The capacity stays a power of two, as mask_ requires. 100 pixels give 256 slots, and no
    // image starts with more than 65536.
    std::size_t cap = 64;
    while (cap < pixels * 2 && cap < (std::size_t{1} << 16)) cap <<= 1;
    reset(cap);
  }

  void add(std::uint32_t word) {
    std::size_t i = slot_of(word);
    // slot_of stops at the word itself or at a free slot, so a mismatch here means that the word
    // is new and the slot can take it.
    if (keys_[i] == word) {
      ++counts[index_[i]];
      return;
    }
    keys_[i] = word;
    index_[i] = static_cast<std::uint32_t>(words.size());
    words.push_back(word);
    counts.push_back(1);
    // The table is at most half full after each add, so a probe in slot_of always meets a free
    // slot and ends.
    if (words.size() * 2 > keys_.size()) grow();
  }

  std::vector<std::uint32_t> words;
  std::vector<std::int64_t> counts;

 private:
  static constexpr std::uint32_t kFree = 0xffffffffu;

  void reset(std::size_t cap) {
    keys_.assign(cap, kFree);
    index_.assign(cap, 0);
    mask_ = cap - 1;
  }

  std::size_t slot_of(std::uint32_t word) const {
    // The multiplication spreads similar colours over the table. A collision steps to the next
    // slot, and the mask wraps the last slot round to the first.
    std::size_t i = (static_cast<std::size_t>(word) * 0x9e3779b97f4a7c15ull >> 20) & mask_;
    while (keys_[i] != kFree && keys_[i] != word) i = (i + 1) & mask_;
    return i;
  }

  void grow() {
    // Only the slots are cleared. words and counts keep their positions, so entering each word
    // again with its old position n restores the index, and the order of first appearance
    // survives.
    reset(keys_.size() * 2);
    for (std::size_t n = 0; n < words.size(); ++n) {
      std::size_t i = slot_of(words[n]);
      keys_[i] = words[n];
      index_[i] = static_cast<std::uint32_t>(n);
    }
  }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> index_;
  std::size_t mask_ = 0;
};

}  // namespace

namespace detail {

namespace {

// Serves both as the whole scalar form and as the tail of the vector forms, which pass the first
// column they have not done in `from` and their minimum so far in `smallest`. A masked column
// still writes infinity, so no entry of `out` is left over from an earlier point.
double masked_scalar(const Lab& point, const CentreColumns& c, const double* row, double limit, double* out,
                     std::size_t from, std::size_t k, double smallest) {
  for (std::size_t j = from; j < k; ++j) {
    const double dl = point.l - c.l[j], da = point.a - c.a[j], db = point.b - c.b[j];
    const double d = row[j] >= limit ? std::numeric_limits<double>::infinity() : dl * dl + da * da + db * db;
    out[j] = d;
    if (d < smallest) smallest = d;
  }
  return smallest;
}

#if defined(__x86_64__)
// Two running minima: the order in which a minimum is taken does not change
// it (distances are never NaN nor -0), and one chain would wait on the
// latency of each comparison.
struct Avx2Point {
  __m256d l, a, b, limit, inf;
};

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d avx2_lane(const Avx2Point& p, const CentreColumns& c,
                                                                     const double* row, double* out, std::size_t j) {
  const __m256d dl = _mm256_sub_pd(p.l, _mm256_loadu_pd(c.l + j));
  const __m256d da = _mm256_sub_pd(p.a, _mm256_loadu_pd(c.a + j));
  const __m256d db = _mm256_sub_pd(p.b, _mm256_loadu_pd(c.b + j));
  // The sum is taken in the same order as in masked_scalar; another grouping could round
  // differently and change which centre wins.
  __m256d d = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dl, dl), _mm256_mul_pd(da, da)), _mm256_mul_pd(db, db));
  d = _mm256_blendv_pd(d, p.inf, _mm256_cmp_pd(_mm256_loadu_pd(row + j), p.limit, _CMP_GE_OQ));
  _mm256_storeu_pd(out + j, d);
  return d;
}

[[gnu::target("avx2")]] double masked_avx2(const Lab& point, const CentreColumns& c, const double* row,
                                           double limit, double* out, std::size_t k) {
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const Avx2Point p{_mm256_set1_pd(point.l), _mm256_set1_pd(point.a), _mm256_set1_pd(point.b),
                    _mm256_set1_pd(limit), inf};
  __m256d m0 = inf, m1 = inf;
  std::size_t j = 0;
  // With k = 13 this loop takes columns 0 to 7, the next one 8 to 11, and masked_scalar the last,
  // starting from j = 12.
  for (; j + 8 <= k; j += 8) {
    m0 = _mm256_min_pd(m0, avx2_lane(p, c, row, out, j));
    m1 = _mm256_min_pd(m1, avx2_lane(p, c, row, out, j + 4));
  }
  for (; j + 4 <= k; j += 4) m0 = _mm256_min_pd(m0, avx2_lane(p, c, row, out, j));
  double lanes[4];
  _mm256_storeu_pd(lanes, _mm256_min_pd(m0, m1));
  const double m = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
  return masked_scalar(point, c, row, limit, out, j, k, m);
}

double masked_sse2(const Lab& point, const CentreColumns& c, const double* row, double limit, double* out,
                   std::size_t k) {
  const __m128d pl = _mm_set1_pd(point.l), pa = _mm_set1_pd(point.a), pb = _mm_set1_pd(point.b);
  const __m128d lim = _mm_set1_pd(limit), inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
  __m128d smallest = inf;
  std::size_t j = 0;
  for (; j + 2 <= k; j += 2) {
    const __m128d dl = _mm_sub_pd(pl, _mm_loadu_pd(c.l + j));
    const __m128d da = _mm_sub_pd(pa, _mm_loadu_pd(c.a + j));
    const __m128d db = _mm_sub_pd(pb, _mm_loadu_pd(c.b + j));
    __m128d d = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dl, dl), _mm_mul_pd(da, da)), _mm_mul_pd(db, db));
    const __m128d skip = _mm_cmpge_pd(_mm_loadu_pd(row + j), lim);
    // SSE2 has no blend instruction. Each lane of skip is all ones or all zeros, so the and/andnot
    // pair selects infinity or d.
    d = _mm_or_pd(_mm_and_pd(skip, inf), _mm_andnot_pd(skip, d));
    _mm_storeu_pd(out + j, d);
    smallest = _mm_min_pd(smallest, d);
  }
  double lanes[2];
  _mm_storeu_pd(lanes, smallest);
  return masked_scalar(point, c, row, limit, out, j, k, std::min(lanes[0], lanes[1]));
}
#endif

}  // namespace

bool has_lanes(Lanes lanes) {
#if defined(__x86_64__)
  switch (lanes) {
    case Lanes::Scalar:
    // SSE2 belongs to the x86-64 baseline, so only AVX2 has to be asked of the processor.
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

// Fills all k entries of `out` and returns the smallest, which is infinity when every centre is
// masked. The caller must pass lanes that has_lanes accepts: nothing here checks, and AVX2 code on
// a processor without it would fault.
double masked_distances(Lanes lanes, const Lab& point, const CentreColumns& centres, const double* row, double limit,
                        double* out, std::size_t k) {
#if defined(__x86_64__)
  if (lanes == Lanes::Avx2) return masked_avx2(point, centres, row, limit, out, k);
  if (lanes == Lanes::Sse2) return masked_sse2(point, centres, row, limit, out, k);
#endif
  return masked_scalar(point, centres, row, limit, out, 0, k, std::numeric_limits<double>::infinity());
}

}  // namespace detail

// The top byte is ignored, so pixel words and starting colours with 0xff on top convert alike.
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
  // Each axis inverts the cube or the linear branch of the Lab curve. For y the test is on l
  // itself: l = 8 gives fy = 24/116, whose cube, about 0.008856, is the usual CIE threshold.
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

// Pixels must have a zero top byte, since Distinct marks its free slots with 0xffffffff. The
// result is empty without pixels, starting colours or a positive max_colours.
ColourCounts quantize_wsmeans(std::span<const std::uint32_t> pixels, std::span<const std::uint32_t> starting,
                              int max_colours) {
  if (pixels.empty() || starting.empty() || max_colours <= 0) return {};

  Distinct distinct(pixels.size());
  for (std::uint32_t w : pixels) distinct.add(w);
  const std::size_t n = distinct.words.size();
  std::vector<Lab> points(n);
  for (std::size_t i = 0; i < n; ++i) points[i] = lab_from_int(distinct.words[i]);

  // The checks above make k at least 1, which the modulo below needs. With 3 distinct colours and
  // 128 starting ones, k is 3 and only the first three starts are used.
  const std::size_t k =
      std::min({static_cast<std::size_t>(max_colours), n, starting.size()});
  std::vector<Lab> centres(k);
  for (std::size_t c = 0; c < k; ++c) centres[c] = lab_from_int(starting[c]);

  std::vector<std::uint32_t> cluster(n);
  GlibcRand rand;
  // One draw for each distinct colour in order of first appearance, so that order is part of the
  // result. The first cluster has nothing to do with which centre is nearest.
  for (std::size_t i = 0; i < n; ++i) cluster[i] = (rand.next_raw() >> 1) % static_cast<std::uint32_t>(k);

  std::vector<double> between(k * k, 0.0);
  std::vector<double> column_l(k), column_a(k), column_b(k), candidate(k);
  const detail::CentreColumns columns{column_l.data(), column_a.data(), column_b.data()};
  const detail::Lanes lanes = detail::widest_lanes();
  std::vector<std::int64_t> totals(k, 0);
  std::vector<Lab> sums(k);

  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    // Row p holds the squared distances from centre p to the others, with 0 on the diagonal. The
    // centres change each round, so the table is rebuilt before it is used as a mask.
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t j = i + 1; j < k; ++j) {
        const double d = distance(centres[i], centres[j]);
        between[i * k + j] = d;
        between[j * k + i] = d;
      }
    }

    // One array per coordinate lets the vector forms load neighbouring centres with a single
    // instruction.
    for (std::size_t c = 0; c < k; ++c) {
      column_l[c] = centres[c].l;
      column_a[c] = centres[c].a;
      column_b[c] = centres[c].b;
    }
    bool moved = false;
    for (std::size_t i = 0; i < n; ++i) {
      const Lab& point = points[i];
      const std::uint32_t p = cluster[i];
      // A squared distance, so "twice as far" becomes the factor 4 below. With old = 9, a centre
      // 36 or more from ours is at least 6 - 3 = 3 units from the point. With old = 0 the limit is
      // 0, every centre is masked and nearest is infinity.
      const double old = distance(point, centres[p]);
      // A centre at least twice as far from ours as the point is cannot be
      // nearer to the point: it is skipped.
      const double nearest =
          detail::masked_distances(lanes, point, columns, &between[p * k], 4.0 * old, candidate.data(), k);
      // Past this line nearest is finite and is one of the values in candidate, so the search
      // below ends without a bound.
      if (!(nearest < old)) continue;
      // The earliest of the nearest, as a scan from cluster 0 that replaces
      // only on a strictly smaller distance finds it.
      std::size_t best_j = 0;
      while (candidate[best_j] != nearest) ++best_j;
      const double best = nearest;
      // Roots are taken before subtracting, so the gain is in Lab units. Going from 10 to 6.5
      // truncates to -3 and the point stays; going from 10 to 5.9 gives -4 and it moves.
      const std::int64_t change = trunc_i32(std::sqrt(best) - std::sqrt(old));
      if ((change < 0 ? -change : change) > 3) {
        moved = true;
        cluster[i] = static_cast<std::uint32_t>(best_j);
      }
    }
    // The first round goes on even when nothing moved, because the centres are still the starting
    // colours and totals is still zero. Leaving before the update is fine later: centres and
    // totals already match the clusters.
    if (!moved && iteration != 0) break;

    std::fill(totals.begin(), totals.end(), 0);
    std::fill(sums.begin(), sums.end(), Lab{});
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = cluster[i];
      const std::int64_t count = distinct.counts[i];
      // Each distinct colour counts once per pixel: l = 10 on three pixels and l = 20 on one
      // average to 12.5.
      const double weight = static_cast<double>(count);
      totals[c] += count;
      sums[c].l += points[i].l * weight;
      sums[c].a += points[i].a * weight;
      sums[c].b += points[i].b * weight;
    }
    for (std::size_t c = 0; c < k; ++c) {
      // An empty cluster keeps its place with a black centre, which points may still join in a
      // later round. Dividing by its zero total would give NaN and spoil the distances.
      if (totals[c] == 0) {
        centres[c] = Lab{};
        continue;
      }
      const double t = static_cast<double>(totals[c]);
      centres[c] = Lab{sums[c].l / t, sums[c].a / t, sums[c].b / t};
    }
  }

  ColourCounts out;
  for (std::size_t c = 0; c < k; ++c) {
    if (totals[c] == 0) continue;
    const std::uint32_t argb = int_from_lab(centres[c]);
    const auto count = static_cast<std::uint32_t>(totals[c]);
    // Different centres can round to the same ARGB value; their counts are added so that each
    // colour appears once.
    auto seen = std::find_if(out.begin(), out.end(), [&](const ColourCount& e) { return e.argb == argb; });
    if (seen != out.end())
      seen->count += count;
    else
      out.push_back({argb, count});
  }
  // The values are distinct after the merge, so the order is fully determined although std::sort
  // is not stable.
  std::sort(out.begin(), out.end(), [](const ColourCount& a, const ColourCount& b) { return a.argb < b.argb; });
  return out;
}

}  // namespace accel::quantize
