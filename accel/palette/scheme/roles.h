// How each colour role is defined in a scheme: its palette, whether it is
// a background, which background and contrast curve it is measured
// against, the tone-delta pair that ties it to another role, and its base
// tone before the contrast rules; with the tone searches the base tones use.
#pragma once

#include <cstdint>
#include <optional>

#include "accel/palette/colour/contrast.h"
#include "accel/palette/scheme/role.h"

namespace accel::scheme {

struct Scheme;

enum class Polarity : std::uint8_t { Darker = 0, Lighter = 1, Nearer = 2, RelativeLighter = 3 };
enum class DeltaConstraint : std::uint8_t { Exact = 0, Farther = 1 };

struct TonePair {
  Role role_a;
  Role role_b;
  double delta;
  Polarity polarity;
  bool stay_together;
  DeltaConstraint constraint;
};

struct RoleMeta {
  std::optional<colour::Curve> curve;
  std::optional<TonePair> pair;
  double chroma_multiplier = 1.0;
  bool is_background = false;
  std::uint8_t palette = 0;  // as Scheme::palette
  std::optional<Role> background;
  std::optional<Role> second_background;
};

RoleMeta meta_of(Role role, const Scheme& scheme);
// The base tone before contrast adjustment.
double raw_tone(Role role, const Scheme& scheme);

// Highest tone (searching down from 100) at which the hue reaches the
// chroma, or its best try, clamped to the bounds.
double tmax(double hue, double chroma);
double tmax_in(double hue, double chroma, double lower, double upper);
double t_max_c(double hue, double chroma);  // aims at chroma x 1.1
// Lowest tone (searching up from 0) reaching the chroma, clamped.
double t_min_c(double hue, double chroma, double lower, double upper);
// Walks from `tone` towards lower (decreasing) or higher tones until the
// hue's chroma comes close to `chroma` or starts falling.
double find_desired_chroma_by_tone(bool decreasing, double hue, double chroma, double tone);

double on_surface_multiplier(const Scheme& scheme);

}  // namespace accel::scheme
