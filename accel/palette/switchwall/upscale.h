// `__wallpaper-upscale IMAGE`: after a switch to an image smaller than the
// largest current output mode, a notification offers to open the Upscayl
// upscaler, or to install it through an AUR helper. Silent, always 0
// (2 for a wrong word count).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"

namespace accel::switchwall {

int upscale_cli(std::span<const std::string> args);

// The largest-width mode (the later of equal widths); 1920x1080 when no
// mode has both a width and a height.
std::pair<std::uint64_t, std::uint64_t> screen_size(const std::vector<jsonvalue::Value>& modes);

// The current mode of every output, as the compositor describes it.
std::vector<jsonvalue::Value> current_modes(std::string_view compositor);

}  // namespace accel::switchwall
