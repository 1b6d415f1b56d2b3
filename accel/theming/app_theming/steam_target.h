// Steam through Millennium: the Material-Theme skin, installed once at a
// pinned commit, Millennium's configuration pointed at it, and the skin's
// colour file made from the palette and the desktop's interface font.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/paths.h"

namespace accel::steam_target {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

// The body of the `steam` target.
Result<void> steam(const Paths& paths, const Json& config);

}  // namespace accel::steam_target
