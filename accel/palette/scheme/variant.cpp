/*
 * Looks a scheme name up in a fixed table by exact, case-sensitive comparison.
 */
#include "accel/palette/scheme/variant.h"

#include <utility>

namespace accel::scheme {

Variant variant_from_scheme_name(std::string_view name) {
  static constexpr std::pair<std::string_view, Variant> kNames[] = {
      {"scheme-monochrome", Variant::Monochrome}, {"scheme-neutral", Variant::Neutral},
      {"scheme-tonal-spot", Variant::TonalSpot},  {"scheme-vibrant", Variant::Vibrant},
      {"scheme-expressive", Variant::Expressive}, {"scheme-fidelity", Variant::Fidelity},
      {"scheme-content", Variant::Content},       {"scheme-rainbow", Variant::Rainbow},
      {"scheme-fruit-salad", Variant::FruitSalad},
  };
  for (const auto& [n, v] : kNames)
    if (n == name) return v;
  // Falling back is silent, so a caller cannot tell a misspelt name from a real request for
  // scheme-tonal-spot.
  return Variant::TonalSpot;
}

}  // namespace accel::scheme
