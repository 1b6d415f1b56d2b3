// The full colour dictionary of one mode for the templates: the 59 roles,
// the source colour, the success roles and the application palette.
#pragma once

#include <cstdint>
#include <optional>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/dict.h"
#include "accel/palette/scheme/variant.h"

namespace accel::material::script {

// The roles of the run's scheme rebuilt for `dark` (chroma x 0.6 when
// `soften`), "source_color", the success roles and the app palette, all
// as "#RRGGBB". None when the app palette cannot be built (its traceback
// is already printed).
std::optional<Dict> mode_colours(bool dark, const colour::Hct& source, scheme::Variant variant, bool soften,
                                 std::uint32_t source_argb);

}  // namespace accel::material::script
