// The readers of the shell's appearance page: the blur settings (and
// whether the installed niri can draw blur at all) and the effects of the
// window rules that apply to every window. They read niri's files as text
// and change nothing.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "accel/niri/niriconfig/cli.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// `get-blur`: {"available", "version", "enabled", "strength", "noise",
// "saturation", "elsewhere"}.
Outcome get_blur(Words args);
// `get-window-rules`: corner radius, clipping, opacities, background
// effect and border of the global rules (and the inactive-window rule).
Outcome get_window_rules(Words args);

// float() of the first number on a `key N` line of a block's body (none
// counts as empty), or `fallback` when there is no such line.
std::expected<double, pyrt::Exc> blur_value(std::optional<std::string_view> body, std::string_view key,
                                            double fallback);

}  // namespace accel::niriconfig
