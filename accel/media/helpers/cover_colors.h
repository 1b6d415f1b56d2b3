// Up to eight strong, distinct colours of an album cover, for the shell's
// cover-colors.json and the visualiser's gradient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace accel::helpers {

std::expected<std::vector<std::string>, std::string> extract_cover_colors(const std::string& image_path,
                                                                          std::size_t count);

// The colour raised in value and saturation, as "#rrggbb".
std::string boost(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// extract-cover-colors <image_path> [count] [output_path]: nothing, or the
// error text the front end prints.
std::optional<std::string> run_extract_cover_colors_cli(std::span<const std::string> args);

// The word and its program names: the error text on standard error, 1.
int cmd_extract_cover_colors(std::span<const std::string> args);

}  // namespace accel::helpers
