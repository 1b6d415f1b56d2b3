// The checks that decide whether a kozra hand-off can be used as it is:
// every required role present as a colour, and the seed it was solved for
// being the one on the command line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accel/runtime/py/json.h"

namespace accel::material::script {

// Whether `roles` (a JSON object of role name to "#RRGGBB") misses any of
// `names` as a colour text. Not an object, or an empty one: incomplete
// exactly when names are required.
bool kozra_roles_incomplete(std::span<const std::string_view> names, const py::Json& roles);

// Whether the hand-off's seed text names the seed option's colour
// (letter case ignored); an empty text matches only an absent seed.
bool kozra_seed_matches(std::string_view text, const std::optional<std::string>& seed_option);

}  // namespace accel::material::script
