/*
 * Checks each known scheme name, and that near misses in case, spacing or prefix fall back to
 * tonal spot.
 */
#include "accel/palette/scheme/variant.h"

#include <gtest/gtest.h>

namespace accel::scheme {
namespace {

TEST(Variant, FromSchemeName) {
  const std::pair<const char*, Variant> cases[] = {
      {"scheme-monochrome", Variant::Monochrome},
      {"scheme-neutral", Variant::Neutral},
      {"scheme-tonal-spot", Variant::TonalSpot},
      {"scheme-vibrant", Variant::Vibrant},
      {"scheme-expressive", Variant::Expressive},
      {"scheme-fidelity", Variant::Fidelity},
      {"scheme-content", Variant::Content},
      {"scheme-rainbow", Variant::Rainbow},
      {"scheme-fruit-salad", Variant::FruitSalad},
      // Anything else is tonal spot, without an error.
      {"", Variant::TonalSpot},
      {"Scheme-Vibrant", Variant::TonalSpot},
      {"scheme-vibrant ", Variant::TonalSpot},
      {"vibrant", Variant::TonalSpot},
  };
  // The quotes make the empty name and the one with a trailing space visible in a failure message.
  for (const auto& [name, v] : cases) EXPECT_EQ(variant_from_scheme_name(name), v) << '"' << name << '"';
  // Pins the number of the last enumerator, since other code compares variants by number.
  EXPECT_EQ(static_cast<int>(Variant::FruitSalad), 8);
}

}  // namespace
}  // namespace accel::scheme
