// The colour texts every part of the Zed theme is made of: "#" and six
// lower-case digits, an alpha pair appended, and the HSL round trip that
// the lightness and saturation transforms go through.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/theming/gotheme/j.h"

namespace accel::zed {

using gotheme::J;

struct Hsl {
  double h = 0, s = 0, l = 0;
};

struct Channels {
  long long red = 0, green = 0, blue = 0;
  friend bool operator==(const Channels&, const Channels&) = default;
};

// Trimmed, lower-cased, one '#' dropped, then "#" and the first six bytes
// (a character cut there becomes U+FFFD); "#000000" when fewer remain.
// Cuts but never validates: "zzzzzz" gives "#zzzzzz".
std::string normalize_hex6(std::string_view text);

// normalize_hex6(colour) followed by the alpha pair in lower case.
std::string ha(std::string_view colour, std::string_view alpha);

// The three byte pairs of the first six bytes, each a whole signed
// base-16 number ("+f" is 15, "-1" is -1); a pair that is not one is 0.
Channels channels(std::string_view six);

Hsl hex_to_hsl(std::string_view text);
std::string hsl_to_hex(Hsl hsl);

// Lightness scaled by k (capped at 1, never negative).
std::string scale_l(std::string_view colour, double k);
// Saturation lifted by k: greys lose their hue, and a result below 0.38
// is raised by 0.38.
std::string lift(std::string_view colour, double k);

// A key-sorted object of the pairs; of equal keys the last wins.
J style(std::vector<std::pair<std::string, J>> pairs);

}  // namespace accel::zed
