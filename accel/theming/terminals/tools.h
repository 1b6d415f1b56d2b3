// The six terminal tools' writers: the Starship palette, an Oh My Posh
// theme, a btop theme, a lazygit theme, a Yazi flavor and a Fuzzel colour
// file, each selected in the tool's own configuration where it has one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "accel/theming/terminals/dict.h"

namespace accel::terminals {

// vl-palette.toml at `palette_path`; starship.toml selects it and carries
// the [palettes.vl] table.
std::expected<void, Exc> starship(const Dict& colours, const std::string& palette_path, const std::string& home);
// The whole prompt theme as one JSON document.
std::expected<void, Exc> omp(const Dict& colours, const std::string& output_path);
// The theme, and color_theme = "vl-auto" in btop.conf.
std::expected<void, Exc> btop(const Dict& colours, const std::string& theme_path, const std::string& home);
// The theme section, also put under gui: in config.yml.
std::expected<void, Exc> lazygit(const Dict& colours, const std::string& section_path, const std::string& home);
// The flavor, used from the [flavor] table of theme.toml.
std::expected<void, Exc> yazi(const Dict& colours, const std::string& flavor_path, const std::string& home);
// fuzzel_theme.ini, included first by fuzzel.ini beside it.
std::expected<void, Exc> fuzzel(const Dict& colours, const std::string& theme_path);

// Python's truth value of a JSON value (NaN is true).
bool truthy(const Json& value);
// re.escape(text): Python's special characters behind a backslash.
std::string re_escape(std::string_view text);
// The text of a value that goes into a file, refused as check_colours
// refuses one (the key named is the one it came from).
std::expected<void, Exc> check_text(std::string_view key, std::string_view text);

}  // namespace accel::terminals
