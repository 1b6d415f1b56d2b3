/*
 * Sorts the readable, sufficiently coloured seeds into hue bins, smooths the bin weights round the
 * circle and picks up to three well separated peaks. Each peak is then summed up from the colours
 * in its own bin and the two beside it.
 */
#include "accel/palette/kozra/families.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "accel/palette/kozra/request.h"

namespace accel::kozra {

namespace {

// Each bin spans 15 degrees, so this count and the division by 15 below must change together.
constexpr int kBins = 24;

int wrap(int i) { return ((i % kBins) + kBins) % kBins; }

// The shorter way round the circle: bins 23 and 1 are 2 apart, not 22.
int distance(int a, int b) {
  const int d = std::abs(a - b);
  return std::min(d, kBins - d);
}

}  // namespace

std::vector<LCH> colour_families(const std::vector<std::string>& colours) {
  std::array<double, kBins> weight{};
  std::array<std::vector<LCH>, kBins> members;
  std::size_t n = 0, binned = 0;
  for (const auto& text : colours) {
    const auto rgb = parse_hex(text);
    if (!rgb) continue;
    ++n;
    const LCH c = rgb->lch();
    if (c.c < 0.04 || c.l < 0.18 || c.l > 0.96) continue;
    double h = std::fmod(c.h, 360.0);
    if (h < 0) h += 360;
    // A tiny negative hue can round to exactly 360 after the addition; the remainder puts it in
    // bin 0 instead of past the end.
    const int bin = static_cast<int>(h / 15) % kBins;
    weight[bin] += std::pow(c.c, 1.5);
    members[bin].push_back(c);
    ++binned;
  }
  // At least 4% of the readable colours must be binned: 1 of 25 passes, 1 of 26 does not.
  if (n == 0 || static_cast<double>(n) * 0.04 > static_cast<double>(binned)) return {};

  std::array<double, kBins> s{};
  for (int i = 0; i < kBins; ++i) s[i] = (0.5 * weight[wrap(i - 1)] + weight[i]) + 0.5 * weight[wrap(i + 1)];
  std::array<int, kBins> order{};
  for (int i = 0; i < kBins; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return s[a] > s[b]; });

  std::vector<int> peaks;
  for (int bin : order) {
    if (s[bin] <= 0 || peaks.size() == 3) break;
    // Peaks therefore lie at least three bins apart, and the three-bin groups gathered below never
    // share a colour.
    const bool near = std::any_of(peaks.begin(), peaks.end(), [&](int p) { return distance(p, bin) <= 2; });
    if (near) continue;
    if (!peaks.empty() && s[bin] < 0.2 * s[peaks.front()]) continue;
    peaks.push_back(bin);
  }

  std::vector<LCH> out;
  for (int p : peaks) {
    std::vector<LCH> m;
    for (int b : {wrap(p - 1), p, wrap(p + 1)}) m.insert(m.end(), members[b].begin(), members[b].end());
    double lsum = -0.0, x = 0, y = 0;
    std::vector<double> chromas;
    for (const LCH& c : m) {
      lsum += c.l;
      chromas.push_back(c.c);
      // Hues are averaged as vectors, weighted by chroma, so 355 and 5 degrees meet near 0 and not
      // at 180.
      x += c.c * std::cos(c.h * 0.017453292519943295);
      y += c.c * std::sin(c.h * 0.017453292519943295);
    }
    std::sort(chromas.begin(), chromas.end());
    const std::size_t count = m.size();
    const std::size_t at = std::min(3 * count / 4, count - 1);
    double h = std::fmod(std::atan2(y, x) * 57.29577951308232, 360.0);
    if (h < 0) h += 360;
    out.push_back({lsum / static_cast<double>(count), chromas[at], h});
  }
  return out;
}

}  // namespace accel::kozra
