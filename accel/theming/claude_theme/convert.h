// The former script's look-ups into parsed JSON and its colour
// conversions, with the exceptions it raised.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "accel/palette/colour/hct.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::claude_theme {

// value[key]: the first entry with that key of an object; KeyError for a
// missing key, TypeError for anything that is not an object.
std::expected<const py::Json*, pyrt::Exc> item(const py::Json& value, std::string_view key);

// Hct.from_int(int("FF" + value.lstrip("#"), 16)), the integer taken to 32
// bits as the script's colour type did.
std::expected<colour::Hct, pyrt::Exc> to_hct(const py::Json& value);

// "#RRGGBB" of the displayable colour nearest (hue, chroma >= 0, tone in
// 0..100).
std::string hct_hex(double hue, double chroma, double tone);

// The colour's hue with its chroma times `factor` at `tone`.
std::expected<std::string, pyrt::Exc> retone(std::string_view hex, double tone, double factor);

// Claude Code's name of ANSI slot 0..15: "ansi:red", "ansi:redBright".
std::string ansi(int index);

}  // namespace accel::claude_theme
