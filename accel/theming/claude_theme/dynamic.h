// The two Claude Code themes that follow the wallpaper ("nexil" and
// "nexil Soft"): surfaces stepped off the terminal's own background tone,
// the accent from the Material primary.
#pragma once

#include <expected>
#include <string_view>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::claude_theme {

// The theme document on "dark-ansi", or "light-ansi" when `mode` is
// exactly "light"; the first failing look-up or colour is the result.
std::expected<py::Json, pyrt::Exc> dynamic(std::string_view name, bool soft, const py::Json& terminal,
                                           const py::Json& palette, std::string_view mode);

}  // namespace accel::claude_theme
