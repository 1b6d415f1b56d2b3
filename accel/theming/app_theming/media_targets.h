// What the application targets share: the palette, colours picked from it
// by role, the light or dark mode, the GTK font and the stylesheets made
// from them; where Steam is installed, whether an app runs, and the launch
// changes the music apps need (a DevTools port, a preloaded GTK module).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::media_targets {

// ~/.steam/steam, ~/.local/share/Steam and the Flatpak's, unchecked.
std::array<std::string, 3> steam_roots(std::string_view home);

// One of the roots is a directory, or `steam` is on PATH.
bool steam_installed(std::string_view home);

// The Material-Theme folders of the Steam roots that hold a skin.json,
// resolved to their real paths, each once, sorted.
std::vector<std::string> steam_themes(std::string_view home);

// The desktop launchers: the user's folder first, then the applications
// folders of XDG_DATA_DIRS (/usr/local/share:/usr/share when unset) in
// order, each folder's entries in path order, names ending ".desktop" only.
std::vector<std::string> launchers(std::string_view home);

using app_theming::Json;
using app_theming::Result;

// What decoding bytes that are not UTF-8 reports: where the text stops
// being UTF-8, and how long the bad sequence is unless the bytes end
// inside it.
std::unexpected<app_theming::Error> not_utf8(std::string_view bytes);

// The first of `roles` the palette object gives ("#rrggbb" as written),
// else the fallback; "invalid colour for a/b" for a malformed one or
// fallback, "invalid colour value" for a member that is no string.
Result<std::string> color(const Json& palette, const std::vector<std::string>& roles, std::string_view fallback);

// "light" when theme-meta.json in the directory says so, else "dark".
Result<std::string> mode(const std::string& generated);

// The first of app-palette.json, palette.json and colors.json that is a
// regular file in the directory; none when there is none. "invalid
// application palette" when it is no object.
Result<std::optional<Json>> palette(const std::string& generated);

// The family of gtk-font-name= in <config>/gtk-3.0/settings.ini, its size
// cut off and ready to stand between double quotes in CSS; empty when not
// set.
Result<std::string> font(const std::string& config);

// A template field filled with the first colour of `roles`.
struct ColorRow {
  std::string field;
  std::vector<std::string> roles;
  std::string fallback;
};

// <colors root>/templates/<name> with every row's field and ${mode} filled.
Result<std::string> css(const app_theming::Paths& paths, const Json& palette, std::string_view template_name,
                        const std::vector<ColorRow>& rows);

// A process of this user and home runs one of the apps: its first argument
// is named like the app, or an argument ends with /<app>/app.asar.
bool process_running(std::string_view home, const std::vector<std::string>& names);

// An Electron app as found: the command name and where PATH has it.
struct ElectronApp {
  std::string name;
  std::optional<std::string> path;
};

// Makes the app start with --remote-debugging-port=<port>: in the flags
// file (<config>/<flags_file>) when its start script reads that file, else
// in the user's copy of its first desktop launcher.
Result<void> ensure_cdp_flag(const app_theming::Paths& paths, const ElectronApp& app, std::string_view flags_file,
                             std::uint16_t port);

// The LiMusic GTK theme module: <generated>/bin/libnexil-webkit-theme.so.
std::string limusic_module(const app_theming::Paths& paths);

// Puts `env "GTK_MODULES=<module>" ` in front of the LiMusic launchers'
// commands (user copies under ~/.local/share/applications), or takes it out
// of the user's launchers again.
Result<void> limusic_launchers(const app_theming::Paths& paths, bool on);

}  // namespace accel::media_targets
