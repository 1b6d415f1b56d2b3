// A dynamic colour scheme: one source colour turned into six tonal palettes
// and the tone and colour of each of the 59 roles, for a light or a dark
// theme. Variants monochrome, fidelity, content, rainbow and fruit salad
// follow the 2021 Material rules; neutral, tonal spot, vibrant and
// expressive the 2025 ones.
#pragma once

#include <array>
#include <cstdint>

#include "accel/material/hct.h"
#include "accel/material/palette.h"
#include "accel/material/role.h"
#include "accel/material/variant.h"

namespace accel::material {

struct Scheme {
  Hct source;
  Palette primary;
  Palette secondary;
  Palette tertiary;
  Palette neutral;
  Palette neutral_variant;
  Palette error;
  double contrast_level = 0.0;
  Variant variant = Variant::TonalSpot;
  bool is_dark = false;
  bool spec_2025 = true;

  static Scheme create(const Hct& source, Variant variant, bool is_dark);

  // Palette 0 primary, 1 secondary, 2 tertiary, 3 neutral, 4 neutral
  // variant, 5 error.
  const Palette& palette(std::uint8_t index) const;
};

// The role's tone after the contrast rules.
double get_tone(Role role, const Scheme& scheme);
// The role's colour: its palette at its tone (2025 schemes scale the
// palette chroma by the role's multiplier).
Hct role_color(Role role, const Scheme& scheme);

// All 59 tones / colours in role order, sharing the work between roles;
// the same values as get_tone / role_color one by one.
std::array<double, kRoleCount> all_tones(const Scheme& scheme);
std::array<Hct, kRoleCount> all_colors(const Scheme& scheme);

}  // namespace accel::material
