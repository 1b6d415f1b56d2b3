/*
 * Computes the brightness, dominant colour and luma grid of an image region in the same arithmetic
 * as OpenCV and NumPy. Regions are first clamped to the image; brightness then averages the grey
 * pixels, while the colour goes from the samples through k-means to the largest cluster's centre.
 * The printed digits depend on float rounding, so the types, the grouping of sums and the order of
 * random draws are part of the result and must not be rearranged.
 */
#include "accel/vision/region/measures.h"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "accel/palette/pixels/pixels.h"
#include "base/write_all.h"

namespace accel::region::script {
namespace {

using i128 = __int128;

// Squared distance, so no root is taken. The float type and the order of the additions decide ties
// between centres.
float dist3(const float* a, const float* b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  const float s0 = d0 * d0, s1 = d1 * d1, s2 = d2 * d2;
  return (s0 + s1) + s2;
}

// OpenCV's sum of doubles: groups of four, then the rest one by one.
double cv_sum(const std::vector<double>& v) {
  double s = 0;
  std::size_t i = 0;
  for (; i + 4 <= v.size(); i += 4) s += ((v[i] + v[i + 1]) + v[i + 2]) + v[i + 3];
  for (; i < v.size(); ++i) s += v[i];
  return s;
}

constexpr int K = 3;

// k-means++ seeding: the first centre is drawn evenly, each further one with a chance proportional
// to its squared distance from the nearest centre so far. Three candidates are tried per centre
// and the one leaving the smallest total distance is kept. Needs at least one sample.
void centres_pp(std::span<const float> x, std::size_t n, Rng& rng, float* centres) {
  std::vector<float> dist(n), cand(n), best_cand(n);
  int chosen[K];
  chosen[0] = static_cast<int>(rng.below(static_cast<std::uint32_t>(n)));
  double sum0 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dist[i] = dist3(&x[3 * i], &x[3 * chosen[0]]);
    sum0 += dist[i];
  }
  for (int k = 1; k < K; ++k) {
    double best = DBL_MAX;
    int best_centre = -1;
    for (int trial = 0; trial < 3; ++trial) {
      // The draw is walked down through the distances until it is used up. If rounding leaves a
      // remainder, the loop stops at the last sample, so ci stays a valid index. When all samples
      // are equal the sum is 0 and the first one is taken.
      double p = rng.uniform() * sum0;
      std::size_t ci = 0;
      for (; ci + 1 < n; ++ci) {
        p -= dist[ci];
        if (p <= 0) break;
      }
      double s = 0;
      for (std::size_t i = 0; i < n; ++i) {
        cand[i] = std::min(dist3(&x[3 * i], &x[3 * ci]), dist[i]);
        s += cand[i];
      }
      if (s < best) {
        best = s;
        best_centre = static_cast<int>(ci);
        // The swap keeps the winner's distances without copying; the next trial overwrites all of
        // cand. After the trials they become dist for the next centre.
        std::swap(cand, best_cand);
      }
    }
    chosen[k] = best_centre;
    sum0 = best;
    std::swap(dist, best_cand);
  }
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < 3; ++j) centres[3 * k + j] = x[3 * chosen[k] + j];
}

// Labels to the nearest centre (the first of equals); the distances kept.
void assign(std::span<const float> x, std::size_t n, const float* centres, std::vector<int>& labels,
            std::vector<double>& dists) {
  for (std::size_t i = 0; i < n; ++i) {
    float best = FLT_MAX;
    int label = 0;
    for (int k = 0; k < K; ++k) {
      const float d = dist3(&x[3 * i], centres + 3 * k);
      if (best > d) {
        best = d;
        label = k;
      }
    }
    labels[i] = label;
    dists[i] = best;
  }
}

// The fraction is cut, not rounded, so 127.99999 prints as 7f. The samples are blue first, hence
// the reversed order.
std::string hex_colour(const float* bgr) {
  auto part = [](float v) { return static_cast<int>(std::trunc(v)); };
  return fmt::format("#{:02x}{:02x}{:02x}", part(bgr[2]), part(bgr[1]), part(bgr[0]));
}

// Fixed-point weights for blue, green and red that add up to 32768, which is 2^15, so white stays
// 255. Adding 16384 rounds to nearest before the shift.
std::uint8_t luma_of(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((p[0] * 3735u + p[1] * 19235u + p[2] * 9798u + 16384u) >> 15);
}

// NumPy's pairwise float sum: eight running sums for blocks up to 128 values, halves for longer
// ones. A plain loop would differ in the last bits.
float pairwise(const float* a, std::size_t n) {
  if (n < 8) {
    float res = 0.0f;
    for (std::size_t i = 0; i < n; ++i) res = res + a[i];
    return res;
  }
  if (n <= 128) {
    float r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] = r[j] + a[i + j];
    float res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res = res + a[i];
    return res;
  }
  std::size_t n2 = n / 2;
  // The split is kept on a multiple of eight: 300 values divide into 144 and 156, not 150 and 150.
  n2 -= n2 % 8;
  return pairwise(a, n2) + pairwise(a + n2, n - n2);
}

}  // namespace

// Works in 128 bits because x plus width may exceed 64. A negative x moves to 0 with the width
// kept, so -20 and 300 cover 0 to 300. A size of 0 or less still covers one pixel, and a start
// beyond the edge gives an empty span.
Span clamp_region(std::uint64_t width, std::uint64_t height, const Region& r) {
  const i128 W = width, H = height;
  const i128 X = std::max<i128>(0, r.x), Y = std::max<i128>(0, r.y);
  Span s;
  s.x0 = static_cast<std::uint64_t>(std::min(W, X));
  s.y0 = static_cast<std::uint64_t>(std::min(H, Y));
  s.x1 = static_cast<std::uint64_t>(std::min(W, X + std::max<i128>(1, std::min<i128>(W - X, r.width))));
  s.y1 = static_cast<std::uint64_t>(std::min(H, Y + std::max<i128>(1, std::min<i128>(H - Y, r.height))));
  return s;
}

std::pair<double, double> brightness(const Loader& loader, const Region& r) {
  auto grey = loader.load(true);
  // An unreadable image gives the same neutral pair as an empty region and writes no message;
  // dominant_colour is the one that reports it.
  if (!grey) return {128.0, 0.0};
  const Span s = clamp_region(grey->width, grey->height, r);
  if (s.empty()) return {128.0, 0.0};
  std::vector<double> values;
  values.reserve((s.x1 - s.x0) * (s.y1 - s.y0));
  std::uint64_t sum = 0;
  for (std::uint64_t y = s.y0; y < s.y1; ++y)
    for (std::uint64_t x = s.x0; x < s.x1; ++x) {
      const std::uint8_t v = grey->data[y * grey->width + x];
      sum += v;
      values.push_back(v);
    }
  const double mean = static_cast<double>(sum) / static_cast<double>(values.size());
  return {mean, pixels::np_std(values)};
}

// Ten seeded attempts, each of at most nine updates, with the tightest one kept. All draw from the
// same rng in turn, so changing the number of draws in one attempt alters those after it. Needs at
// least three samples: then a cluster with two or more members exists whenever another is empty.
KMeans kmeans(std::span<const float> x, Rng& rng) {
  const std::size_t n = x.size() / 3;
  KMeans best;
  best.compactness = DBL_MAX;
  std::vector<int> labels(n);
  std::vector<double> dists(n);
  float centres[3 * K], old[3 * K];
  for (int attempt = 0; attempt < 10; ++attempt) {
    centres_pp(x, n, rng, centres);
    assign(x, n, centres, labels, dists);
    for (int update = 1; update <= 9; ++update) {
      std::copy(centres, centres + 3 * K, old);
      float sums[3 * K] = {};
      std::int64_t counts[K] = {};
      for (std::size_t i = 0; i < n; ++i) {
        float* c = sums + 3 * labels[i];
        for (int j = 0; j < 3; ++j) c[j] = c[j] + x[3 * i + j];
        ++counts[labels[i]];
      }
      for (int k = 0; k < K; ++k) {
        // An empty cluster takes the sample farthest from the mean of the largest one. Counts,
        // sums and label move together, so the division by counts[k] below never meets a zero.
        if (counts[k] != 0) continue;
        int max_k = 0;
        for (int k1 = 1; k1 < K; ++k1)
          if (counts[max_k] < counts[k1]) max_k = k1;
        const float scale = 1.0f / static_cast<float>(counts[max_k]);
        float mean[3];
        for (int j = 0; j < 3; ++j) mean[j] = sums[3 * max_k + j] * scale;
        double max_dist = 0;
        std::size_t farthest = 0;
        for (std::size_t i = 0; i < n; ++i) {
          if (labels[i] != max_k) continue;
          const double d = dist3(&x[3 * i], mean);
          // The last of equal distances wins, and a distance of 0 counts too, so `farthest` is a
          // member of the largest cluster even when all its samples are identical.
          if (max_dist <= d) {
            max_dist = d;
            farthest = i;
          }
        }
        --counts[max_k];
        ++counts[k];
        labels[farthest] = k;
        for (int j = 0; j < 3; ++j) {
          sums[3 * max_k + j] = sums[3 * max_k + j] - x[3 * farthest + j];
          sums[3 * k + j] = sums[3 * k + j] + x[3 * farthest + j];
        }
      }
      double shift = 0;
      for (int k = 0; k < K; ++k) {
        const float scale = 1.0f / static_cast<float>(counts[k]);
        double d = 0;
        for (int j = 0; j < 3; ++j) {
          // Multiplying by the rounded reciprocal is not the same as dividing, and can land just
          // below a whole number that hex_colour then cuts down.
          centres[3 * k + j] = sums[3 * k + j] * scale;
          const double t = centres[3 * k + j] - old[3 * k + j];
          d += t * t;
        }
        shift = std::max(shift, d);
      }
      // The shift is a squared distance. Leaving before the relabelling keeps the labels those
      // from which the centres were just computed.
      if (update == 9 || shift <= 1.0) break;
      assign(x, n, centres, labels, dists);
    }
    // The distances left by assign belong to the previous centres, so they are taken again before
    // the attempts are compared.
    for (std::size_t i = 0; i < n; ++i) dists[i] = dist3(&x[3 * i], centres + 3 * labels[i]);
    const double compactness = cv_sum(dists);
    // Strictly smaller, so the earliest of equally good attempts stays.
    if (compactness < best.compactness) {
      best.compactness = compactness;
      best.labels = labels;
      best.centres.assign(centres, centres + 3 * K);
    }
  }
  return best;
}

std::string colour_of_samples(std::span<const float> x) {
  const std::size_t n = x.size() / 3;
  if (n == 0) return "#000000";
  // Three clusters need three samples; one or two are simply averaged.
  if (n < 3) {
    float mean[3];
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      for (std::size_t i = 0; i < n; ++i) s = s + x[3 * i + j];
      mean[j] = s / static_cast<float>(n);
    }
    return hex_colour(mean);
  }
  Rng rng;
  KMeans km = kmeans(x, rng);
  std::size_t counts[K] = {};
  for (int l : km.labels) ++counts[l];
  int top = 0;
  // Equal counts leave the lower cluster number in place.
  for (int k = 1; k < K; ++k)
    if (counts[k] > counts[top]) top = k;
  return hex_colour(&km.centres[3 * top]);
}

std::optional<std::string> dominant_colour(const Loader& loader, const Region& r) {
  auto bgr = loader.load(false);
  if (!bgr) {
    traceback("FileNotFoundError", fmt::format("Image not found: {}", loader.path));
    return std::nullopt;
  }
  const Span s = clamp_region(bgr->width, bgr->height, r);
  std::vector<float> samples;
  if (!s.empty()) {
    samples.reserve((s.x1 - s.x0) * (s.y1 - s.y0) * 3);
    for (std::uint64_t y = s.y0; y < s.y1; ++y)
      for (std::uint64_t x = s.x0; x < s.x1; ++x)
        for (int j = 0; j < 3; ++j) samples.push_back(bgr->data[(y * bgr->width + x) * 3 + j]);
  }
  return colour_of_samples(samples);
}

// Needs three channels and a cell of at least 1. The image is extended to whole cells by repeating
// its last row and column: 1080 rows in cells of 100 make 11 rows of cells, and rows 1080 to 1099
// copy row 1079. An image without pixels gives one cell of zeros.
LumaGrid luma_grid(const Mat& m, std::uint64_t n) {
  LumaGrid g;
  g.cell = n;
  g.width = m.width;
  g.height = m.height;
  g.columns = std::max<std::uint64_t>(1, (m.width + n - 1) / n);
  g.rows = std::max<std::uint64_t>(1, (m.height + n - 1) / n);
  const std::uint64_t pw = g.columns * n, ph = g.rows * n;
  auto src = [&](std::uint64_t r, std::uint64_t c) {
    const std::uint64_t y = m.height ? std::min(r, m.height - 1) : 0;
    const std::uint64_t x = m.width ? std::min(c, m.width - 1) : 0;
    return m.data.data() + (y * m.width + x) * 3;
  };
  std::vector<float> plane(pw * ph);
  if (m.width && m.height)
    for (std::uint64_t r = 0; r < ph; ++r)
      for (std::uint64_t c = 0; c < pw; ++c) plane[r * pw + c] = luma_of(src(r, c));
  std::vector<float> squares(n);
  const float area = static_cast<float>(n * n);
  // Halves go to the even neighbour in the default rounding mode, so 2.5 becomes 2 and 3.5 becomes
  // 4.
  auto mean = [&](float total) { return static_cast<std::int64_t>(std::nearbyint(total / area)); };
  for (std::uint64_t cr = 0; cr < g.rows; ++cr)
    for (std::uint64_t cc = 0; cc < g.columns; ++cc) {
      float luma = 0, luma_sq = 0;
      std::uint64_t red = 0, green = 0, blue = 0;
      for (std::uint64_t r = cr * n; r < (cr + 1) * n; ++r) {
        const float* row = &plane[r * pw + cc * n];
        for (std::uint64_t i = 0; i < n; ++i) squares[i] = row[i] * row[i];
        // Each row of the cell is summed pairwise and the row totals are then added in order;
        // summing the whole cell at once would round differently.
        luma = luma + pairwise(row, n);
        luma_sq = luma_sq + pairwise(squares.data(), n);
        if (m.width && m.height)
          for (std::uint64_t c = cc * n; c < (cc + 1) * n; ++c) {
            const std::uint8_t* p = src(r, c);
            blue += p[0];
            green += p[1];
            red += p[2];
          }
      }
      g.luma.push_back(mean(luma));
      g.luma_sq.push_back(mean(luma_sq));
      // The colour totals are exact integers and meet float rounding only here, unlike the two
      // luma sums.
      g.red.push_back(mean(static_cast<float>(red)));
      g.green.push_back(mean(static_cast<float>(green)));
      g.blue.push_back(mean(static_cast<float>(blue)));
    }
  return g;
}

float pairwise_f32(std::span<const float> values) { return pairwise(values.data(), values.size()); }

// The report goes out in a single call and its result is dropped, so a closed standard error does
// not change what the caller returns.
void traceback(std::string_view exception, std::string_view text) {
  const std::string report = fmt::format(
      "Traceback (most recent call last):\n  File \"least_busy_region.py\", in <module>\n{}: {}\n", exception, text);
  (void)base::write_all(STDERR_FILENO, report);
}

}  // namespace accel::region::script
