// The animation types the editor knows and niri's defaults for them, in
// the order every document reports them.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/runtime/py/json.h"

namespace accel::niriconfig {

// The eleven type names, in report order.
std::span<const std::string_view> animation_types();

// The default spring of a known type as (key, value) pairs: mode,
// damping_ratio (float), stiffness (integer), epsilon (float). Empty for
// any other name.
std::vector<std::pair<std::string_view, py::Json>> animation_default(std::string_view name);

// {type: default entry} for the eleven types, in report order.
py::Json default_types();

}  // namespace accel::niriconfig
