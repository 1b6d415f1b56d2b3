// Contrast between tones: WCAG-style ratios of relative luminance, the
// contrast curve that picks a wanted ratio for a contrast level, and the
// searches for a tone that reaches a ratio against a background.
#pragma once

namespace accel::colour {

// Wanted contrast ratios at contrast levels -1, 0, 0.5 and 1.
struct Curve {
  double low;
  double normal;
  double medium;
  double high;

  double get(double level) const;
};

// (lighter Y + 5) / (darker Y + 5) of two tones, each clamped to 0..100.
double ratio_of_tones(double a, double b);
// The lightest / darkest tone reaching `ratio` against `tone`; -1 for none.
double lighter(double tone, double ratio);
double darker(double tone, double ratio);
// The tone of a foreground reaching `ratio` on `background`, preferring
// light text on backgrounds darker than tone 60.
double foreground_tone(double background, double ratio);

}  // namespace accel::colour
