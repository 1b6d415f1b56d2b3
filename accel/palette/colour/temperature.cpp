/*
 * Places an input colour among 361 solved hues of its chroma and tone and ranks them all by
 * temperature. The constructor fills colours, then temperatures, then sorted indices, each from
 * the one before, and the queries only read them. analogous() walks the circle in whole degrees
 * and divides the total temperature change into equal shares, while complement() looks for the
 * opposite relative temperature.
 */
#include "accel/palette/colour/temperature.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "accel/palette/colour/solve.h"

namespace accel::colour {

Temperature::Temperature(const Hct& input) {
  for (int h = 0; h <= 360; ++h) hcts_[h] = solve(h, input.chroma, input.tone);
  hcts_[kSize - 1] = input;
  for (int i = 0; i < kSize; ++i) temps_[i] = raw_temperature(hcts_[i]);
  std::iota(by_temp_.begin(), by_temp_.end(), 0);
  std::stable_sort(by_temp_.begin(), by_temp_.end(), [&](int a, int b) { return temps_[a] < temps_[b]; });
}

double Temperature::raw_temperature(const Hct& colour) {
  double r = linearized((colour.argb >> 16) & 0xff);
  double g = linearized((colour.argb >> 8) & 0xff);
  double b = linearized(colour.argb & 0xff);
  double x = 0.41233895 * r + 0.35762064 * g + 0.18051042 * b;
  double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  double z = 0.01932141 * r + 0.11916382 * g + 0.95034478 * b;
  double fx = lab_f(x / 95.047);
  double fy = lab_f(y / 100.0);
  double fz = lab_f(z / 108.883);
  double la = 500.0 * (fx - fy);
  double lb = 200.0 * (fy - fz);
  double hue = sanitize_degrees(std::atan2(lb, la) * 180.0 / kPi);
  // The cosine peaks at Lab hue 50 and is lowest at 230. A grey with la and lb at 0 has no chroma
  // term and gets exactly -0.5.
  double h2 = sanitize_degrees(hue - 50.0);
  return std::cos(h2 * kPi / 180.0) * (std::pow(std::sqrt(la * la + lb * lb), 1.07) * 0.02) - 0.5;
}

double Temperature::relative_temperature(int index) const {
  double coldest = temps_[by_temp_.front()];
  double range = temps_[by_temp_.back()] - coldest;
  if (range == 0) return 0.5;
  return (temps_[index] - coldest) / range;
}

std::array<Hct, 3> Temperature::analogous() const {
  constexpr int kDivisions = 6;
  // A hue of 359.7 rounds to 360, which has an entry of its own, so start needs no wrap here.
  const int start = static_cast<int>(round_half_even(input().hue));
  auto wrap = [](int h) { return ((h % 360) + 360) % 360; };

  double total = 0;
  double previous = relative_temperature(start);
  for (int i = 0; i < 360; ++i) {
    double t = relative_temperature(wrap(start + i));
    total += std::fabs(t - previous);
    previous = t;
  }
  const double step = total / kDivisions;

  std::vector<int> hues{start};
  int addend = 1;
  double last = relative_temperature(start);
  double sum = 0;
  while (static_cast<int>(hues.size()) < kDivisions) {
    int h = wrap(start + addend);
    double t = relative_temperature(h);
    sum += std::fabs(t - last);
    bool satisfied = sum >= static_cast<double>(hues.size()) * step;
    int k = 1;
    while (satisfied && static_cast<int>(hues.size()) < kDivisions) {
      hues.push_back(h);
      // size() has already grown and k grows too, so each further repeat of h needs two more
      // steps: with step 0.5 and sum 1.6, h is pushed at 0.5 and 1.5, and the loop stops at 2.5.
      satisfied = sum >= static_cast<double>(hues.size() + k) * step;
      ++k;
    }
    last = t;
    ++addend;
    // One turn is the limit; the last hue fills any divisions still open, so hues[5] exists.
    if (addend > 360) {
      while (static_cast<int>(hues.size()) < kDivisions) hues.push_back(h);
      break;
    }
  }
  return {hcts_[hues[5]], input(), hcts_[hues[1]]};
}

Hct Temperature::complement() const {
  const Hct& coldest = hcts_[by_temp_.front()];
  const Hct& warmest = hcts_[by_temp_.back()];
  double cold_temp = temps_[by_temp_.front()];
  double range = temps_[by_temp_.back()] - cold_temp;
  // An arc may cross 0: for a = 350 and b = 20, a hue of 10 passes through x <= b.
  auto between = [](double x, double a, double b) { return a < b ? (a <= x && x <= b) : (a <= x || x <= b); };

  double start = coldest.hue, end = warmest.hue;
  // The search takes the arc between coldest and warmest that does not hold the input.
  if (between(input().hue, coldest.hue, warmest.hue)) {
    start = warmest.hue;
    end = coldest.hue;
  }
  int answer = static_cast<int>(round_half_even(input().hue));
  if (range != 0) {
    // An input at 0.2 of the range looks for the entry nearest to 0.8.
    double target = 1.0 - (temps_[kSize - 1] - cold_temp) / range;
    double smallest = 1000.0;
    for (int addend = 0; addend <= 360; ++addend) {
      double h = sanitize_degrees(start + addend);
      if (!between(h, start, end)) continue;
      int i = static_cast<int>(round_half_even(h));
      double error = std::fabs(target - (temps_[i] - cold_temp) / range);
      if (error < smallest) {
        smallest = error;
        answer = i;
      }
    }
  }
  return hcts_[answer];
}

}  // namespace accel::colour
