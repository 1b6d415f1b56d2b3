// The dark and light Zed style objects built from a palette and its
// terminal colours, and the role maps of each appearance that templates
// and role resolution read.
#pragma once

#include <string>

#include "accel/theming/gotheme/j.h"
#include "accel/theming/gotheme/string_map.h"

namespace accel::zed {

using gotheme::J;
using gotheme::StringMap;

struct Palettes {
  StringMap dark, light;
};

struct Styles {
  J dark, light;
  Palettes palettes;
};

// The palette decides by the brightness of its `surface` whether it is
// dark or light; the theme of the other appearance takes its neutrals
// from the inverse roles, scaled in lightness.
Styles build_styles(const StringMap& hex_palette, const StringMap& terminal);

// "term<i>" when it is "#" and six or eight hex digits (the alpha
// dropped), else the default terminal colour i.
std::string term_color(const StringMap& terminal, int index);

}  // namespace accel::zed
