// cava-config: cava's configuration for one run of the shell's visualiser,
// its capture source the one the audio resolver picks.
#pragma once

#include <span>
#include <string>

namespace accel::helpers {

// OUTPUT FPS SENSITIVITY BARS STEREO DESKTOP_ENTRY BLOCKED_APPS_JSON
int run_cava_config_cli(std::span<const std::string> args);

}  // namespace accel::helpers
