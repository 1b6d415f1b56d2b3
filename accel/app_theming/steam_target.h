// Steam through Millennium: the Material-Theme skin, installed once at a
// pinned commit, Millennium's configuration pointed at it, and the skin's
// colour file made from the palette and the desktop's interface font.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/app_theming/media_targets.h"
#include "accel/app_theming/paths.h"

namespace accel::media_targets {

// The Material-Theme folders of the Steam roots that hold a skin.json,
// resolved to their real paths, each once, sorted.
std::vector<std::string> steam_themes(std::string_view home);

// The first of app-palette.json, palette.json and colors.json that is a
// file in the directory, parsed; none when there is none. "invalid
// application palette" for a document that is not an object.
Result<std::optional<Json>> palette(const std::string& generated);

// The GTK interface font of gtk-3.0/settings.ini in the configuration
// directory, unquoted; empty when the file or the line is missing.
Result<std::string> font(const std::string& config);

}  // namespace accel::media_targets

namespace accel::steam_target {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

// The body of the `steam` target.
Result<void> steam(const Paths& paths, const Json& config);

}  // namespace accel::steam_target
