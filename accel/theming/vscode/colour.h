// The colour arithmetic of the VS Code-family theme: HSL round trips,
// mixing, WCAG 2.0 contrast and the lightness search that makes a colour
// read against a background. The generated colours must match the earlier
// generator's channel for channel, so every step keeps its order and its
// truncation; none of these fails, a malformed text has a fixed fallback.
#pragma once

#include <string>
#include <string_view>

#include "accel/theming/gotheme/string_map.h"

namespace accel::vscode {

struct Hsl {
  double h = 0;  // degrees
  double s = 0;
  double l = 0;
};

// (0, 0, 0) for fewer than six characters after an optional "#".
Hsl hex_to_hsl(std::string_view text);
// Any values: saturation and lightness limited to 0..1, the hue wrapped.
std::string hsl_to_hex(const Hsl& hsl);
// a toward b by t; "#" + a (without its own "#") when either is short or
// b is empty.
std::string blend_colors(std::string_view a, std::string_view b, double t);
// WCAG 2.0, 0.03928 threshold; 0 for a short text.
double rel_luminance(std::string_view text);
double contrast_ratio(std::string_view a, std::string_view b);
// The contrast every token colour is brought to.
inline constexpr double kContrastTarget = 4.5;
// fg with its lightness stepped (at most 60 times) until it reads on bg.
std::string with_contrast(std::string_view fg, std::string_view bg, bool lighten);
// The ink with `alpha` appended when the translucent ink still reads on
// bg, else an opaque ink that does.
std::string muted_ink(std::string_view ink, std::string_view bg, int alpha, bool lighten);
// The palette's background (or surface) has a lightness below one half.
bool is_dark_theme(const gotheme::StringMap& palette);

}  // namespace accel::vscode
