// The six terminal emulators' writers. Each takes the colour dictionary
// after the derivation, writes its colour file, hooks it into the user's
// own configuration, prints its "✓ Generated …" line and stops at its
// first failure with the script's exception.
#pragma once

#include <expected>
#include <string>

#include "accel/theming/terminals/dict.h"

namespace accel::terminals {

// theme.conf beside `link_path` (current-theme.conf), the link to it, the
// include in kitty.conf; with `reload`, a personal current-theme.conf is
// kept as a backup and running kittys get SIGUSR1.
std::expected<void, Exc> kitty(const Dict& colours, const std::string& link_path, const std::string& home, bool reload);

// colors.toml at `colours_path`, imported from a leading [general] table
// of alacritty.toml (created, or repaired after a backup).
std::expected<void, Exc> alacritty(const Dict& colours, const std::string& colours_path, const std::string& home);
// The status of the repair of an existing alacritty.toml.
std::expected<std::string, Exc> fix_alacritty_import_order(const std::string& config_path);

// colors.lua at `colours_path`, required and assigned in wezterm.lua.
std::expected<void, Exc> wezterm(const Dict& colours, const std::string& colours_path, const std::string& home);

// nexil-colors.ini, included first by foot.ini.
std::expected<void, Exc> foot(const Dict& colours, const std::string& home);
// themes/vl-auto, named by a theme line of Ghostty's config.
std::expected<void, Exc> ghostty(const Dict& colours, const std::string& home);
// The vl-auto colour scheme.
std::expected<void, Exc> konsole(const Dict& colours, const std::string& home);

namespace detail {
// The fixed texts, for tests.
std::string kitty_theme(const Dict& colours, const std::string& inactive_tab_foreground);
std::string alacritty_colors(const Dict& colours);
std::string wezterm_colors(const Dict& colours);
std::string foot_colors(const Dict& colours);
std::string ghostty_theme(const Dict& colours);
std::string konsole_scheme(const Dict& colours);
// Text of contrast ratio at least 4.5 between the two luminances: kitty's
// inactive tab foreground is term7 then, else term15.
bool readable(double lum_a, double lum_b);
// The "keys in general" test of the alacritty.toml repair.
bool general_keys_in_general(std::string_view text);
}  // namespace detail

}  // namespace accel::terminals
