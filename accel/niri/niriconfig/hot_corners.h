// get-hot-corners: the screen corners that trigger the overview, as the
// configuration sets them for every output and for single outputs, and
// as they hold on each output niri reports now.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "accel/runtime/py/json.h"

namespace accel::niriconfig {

// Corner names ("topLeft", …) in the order of their lines.
using Corners = std::vector<std::string>;

// The corners of a `hot-corners` block body: a line `off` anywhere gives
// none, a body naming no corner gives the top-left one. None without a
// block.
std::optional<Corners> parse_hot_corners(std::optional<std::string_view> body);
py::Json corner_list(const Corners& corners);

// `niri-config get-hot-corners`: {"global", "overrides", "effective"}.
Outcome get_hot_corners(Words args);

}  // namespace accel::niriconfig
