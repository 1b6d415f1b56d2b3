// A dynamic colour scheme: one source colour turned into six tonal palettes
// and the tone and colour of each of the 59 roles, for a light or a dark
// theme. Variants monochrome, fidelity, content, rainbow and fruit salad
// follow the 2021 Material rules; neutral, tonal spot, vibrant and
// expressive the 2025 ones.
#pragma once

#include <array>
#include <cstdint>

#include "accel/palette/colour/hct.h"
#include "accel/palette/colour/palette.h"
#include "accel/palette/scheme/role.h"
#include "accel/palette/scheme/variant.h"

namespace accel::scheme {

struct Scheme {
  colour::Hct source;
  colour::Palette primary;
  colour::Palette secondary;
  colour::Palette tertiary;
  colour::Palette neutral;
  colour::Palette neutral_variant;
  colour::Palette error;
  double contrast_level = 0.0;
  Variant variant = Variant::TonalSpot;
  bool is_dark = false;
  bool spec_2025 = true;

  static Scheme create(const colour::Hct& source, Variant variant, bool is_dark);

  // Palette 0 primary, 1 secondary, 2 tertiary, 3 neutral, 4 neutral
  // variant, 5 error.
  const colour::Palette& palette(std::uint8_t index) const;
};

// The role's tone after the contrast rules.
double get_tone(Role role, const Scheme& scheme);
// The role's colour: its palette at its tone (2025 schemes scale the
// palette chroma by the role's multiplier).
colour::Hct role_color(Role role, const Scheme& scheme);

// All 59 tones / colours in role order, sharing the work between roles;
// the same values as get_tone / role_color one by one.
std::array<double, kRoleCount> all_tones(const Scheme& scheme);
std::array<colour::Hct, kRoleCount> all_colors(const Scheme& scheme);

}  // namespace accel::scheme
