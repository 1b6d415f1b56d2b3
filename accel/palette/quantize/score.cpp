#include "accel/palette/quantize/score.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace accel::quantize {

using colour::Hct;

namespace {

constexpr int kHues = 360;

// Into 0..359. Hct's hue is below 360 but for a tiny negative angle, which
// wraps to 360 itself: that bucket is 0.
int wrap(int hue) {
  int h = hue % kHues;
  return h < 0 ? h + kHues : h;
}

int whole(double v) { return std::isnan(v) ? 0 : static_cast<int>(v); }

}  // namespace

namespace detail {

std::vector<Scored> ranked(std::span<const Hct> hcts, std::span<const std::uint32_t> counts) {
  std::array<std::int64_t, kHues> population{};
  double total = 0.00001;
  for (std::size_t i = 0; i < hcts.size(); ++i) {
    population[static_cast<std::size_t>(wrap(whole(hcts[i].hue)))] += counts[i];
    total += static_cast<double>(counts[i]);
  }

  std::array<double, kHues> excited{};
  for (int b = 0; b < kHues; ++b) {
    const double p = static_cast<double>(population[static_cast<std::size_t>(b)]) / total;
    for (int o = -14; o <= 15; ++o) excited[static_cast<std::size_t>(wrap(b + o))] += p;
  }

  std::vector<Scored> candidates;
  for (const Hct& h : hcts) {
    // Read at the nearest whole degree, while the population above went to
    // the truncated one: hue 359.6 adds to 359 and reads 0.
    const double p = excited[static_cast<std::size_t>(wrap(whole(::accel::colour::round_half_even(h.hue))))];
    if (h.chroma < 5.0 || p <= 0.01) continue;
    const double w = h.chroma < 48.0 ? 0.1 : 0.3;
    candidates.push_back({h.argb, (h.chroma - 48.0) * w + (p * 100.0) * 0.7});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  return candidates;
}

}  // namespace detail

std::uint32_t score_first(const ColourCounts& colours) {
  std::vector<Hct> hcts;
  std::vector<std::uint32_t> counts;
  hcts.reserve(colours.size());
  counts.reserve(colours.size());
  for (const ColourCount& c : colours) {
    hcts.push_back(Hct::from_int(c.argb));
    counts.push_back(c.count);
  }
  const std::vector<detail::Scored> best = detail::ranked(hcts, counts);
  return best.empty() ? kFallbackSeed : best.front().argb;
}

}  // namespace accel::quantize
