// The "syntax" member of a Zed style, and the border handling that the
// borderless and template-styled themes share.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "accel/theming/gotheme/j.h"

namespace accel::zed {

using gotheme::J;

// The ten border keys: eight colour borders, then the panel and pane focus
// outlines.
extern const std::array<const char*, 10> kBorderKeys;

// Each token kind's base colour (the light column only for the mode
// exactly "light") mixed half and half with the primary colour.
J build_syntax_map(std::string_view primary, std::string_view mode);

// Copies the border keys the source has into the target; an empty source
// changes nothing.
void apply_border_palette(J& target, const J& source);

// The colour borders made transparent and the focus outlines null.
J make_borderless_style(const J& style);

}  // namespace accel::zed
