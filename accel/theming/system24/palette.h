// The CSS custom properties the Discord base themes read, from the shell's
// generated colour roles, with the former script's colour arithmetic.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::system24 {

// (property, value) in the order computed; a name set again keeps its place.
using Palette = std::vector<std::pair<std::string, std::string>>;

// The first three two-character slices after the leading "#"s, each as
// int(slice, 16).
std::expected<std::array<long long, 3>, pyrt::Exc> hex_to_rgb(std::string_view colour);
// Each channel floor(b·t + a·(1 − t) + 0.5), clamped: "#rrggbb".
std::expected<std::string, pyrt::Exc> mix(std::string_view a, std::string_view b, double t);
// "rgba(R, G, B, A)" with A to two decimals.
std::expected<std::string, pyrt::Exc> rgba(std::string_view colour, double alpha);
// The colour with its HLS lightness moved by `amount` (clamped to 0..1).
std::expected<std::string, pyrt::Exc> adjust_lightness(std::string_view colour, double amount);

// The 70 properties from the decoded palette file; the first failure in the
// order the values are computed.
std::expected<Palette, pyrt::Exc> build_palette(const py::Json& doc);

}  // namespace accel::system24
