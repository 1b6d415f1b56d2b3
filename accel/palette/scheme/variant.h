// The scheme variant chosen by name on the command line.
#pragma once

#include <cstdint>
#include <string_view>

namespace accel::scheme {

enum class Variant : std::uint8_t {
  Monochrome = 0,
  Neutral = 1,
  TonalSpot = 2,
  Vibrant = 3,
  Expressive = 4,
  Fidelity = 5,
  Content = 6,
  Rainbow = 7,
  FruitSalad = 8,
};

// "scheme-monochrome" ... "scheme-fruit-salad", matched exactly; every
// other name (the empty one too) is tonal spot.
Variant variant_from_scheme_name(std::string_view name);

}  // namespace accel::scheme
