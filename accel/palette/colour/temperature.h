// Colour temperature of one input colour against its 360 hue neighbours
// (same chroma and tone): the source of analogous and complementary hues.
#pragma once

#include <array>

#include "accel/palette/colour/hct.h"

namespace accel::colour {

class Temperature {
 public:
  static constexpr int kSize = 362;

  explicit Temperature(const Hct& input);

  // Raw temperature of a colour: warm colours positive, cold ones negative.
  static double raw_temperature(const Hct& colour);

  // 0 for the coldest entry, 1 for the warmest (0.5 when all are equal).
  double relative_temperature(int index) const;
  // Three analogous colours of 6 divisions: [farthest, input, nearest].
  std::array<Hct, 3> analogous() const;
  Hct complement() const;

  const std::array<Hct, kSize>& hcts() const { return hcts_; }
  const std::array<double, kSize>& temps() const { return temps_; }
  const std::array<int, kSize>& by_temp() const { return by_temp_; }
  const Hct& input() const { return hcts_[kSize - 1]; }

 private:
  std::array<Hct, kSize> hcts_;   // hues 0..360, then the input
  std::array<double, kSize> temps_;
  std::array<int, kSize> by_temp_;  // indices by ascending temperature, stable
};

}  // namespace accel::colour
