// What the application targets share: colours picked from a palette by
// role, the light or dark mode, and where Steam is installed.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "accel/app_theming/paths.h"

namespace accel::media_targets {

// ~/.steam/steam, ~/.local/share/Steam and the Flatpak's, unchecked.
std::array<std::string, 3> steam_roots(std::string_view home);

// One of the roots is a directory, or `steam` is on PATH.
bool steam_installed(std::string_view home);

using app_theming::Json;
using app_theming::Result;

// The first of `roles` the palette object gives ("#rrggbb" as written),
// else the fallback; "invalid colour for a/b" for a malformed one or
// fallback, "invalid colour value" for a member that is no string.
Result<std::string> color(const Json& palette, const std::vector<std::string>& roles, std::string_view fallback);

// "light" when theme-meta.json in the directory says so, else "dark".
Result<std::string> mode(const std::string& generated);

}  // namespace accel::media_targets
