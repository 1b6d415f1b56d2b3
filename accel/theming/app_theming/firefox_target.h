// The Firefox-family browsers (Firefox, LibreWolf, Floorp, Waterfox, Zen;
// native and Flatpak): the profiles their profiles.ini files name, and the
// managed block of 43 `ui.` colour preferences at the end of each
// profile's user.js.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::firefox {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

// Every existing profile folder the browsers' profiles.ini files name,
// sorted by path, without duplicates. Never fails.
std::vector<std::string> firefox_profiles(const Paths& paths);

// Red, green and blue of "#rrggbb" (either case), none for anything else.
std::optional<std::array<double, 3>> rgb(std::string_view text);

// The whole target under .firefox-theme.lock.
Result<void> run_with_config(const Paths& paths, const Json& config);

// `firefox-theme-native COLORS_ROOT` (hidden).
int firefox_cli(std::span<const std::string> args);

namespace detail {
// The lines of user.js kept around a block (each followed by "\n") and
// whether one was found; or the marker fault.
struct Walk {
  std::string kept;
  bool found = false;
};
Result<Walk> walk(std::string_view text);
// The profiles.ini lines that name profiles: the values of "Path=" lines.
std::vector<std::string> path_values(std::string_view text);
// Between the write of the temporary and the re-check (tests only).
void set_recheck_hook(void (*hook)(const std::string& user_js));
}  // namespace detail

}  // namespace accel::firefox
