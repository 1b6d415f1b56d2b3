// `niri-config get-animations`: niri's animation switch, its slowdown and
// the settings of every animation type the editor knows, each type not
// set in the configuration reported with niri's default.
#pragma once

#include "accel/niri/niriconfig/cli.h"

namespace accel::niriconfig {

// Prints {"enabled", "slowdown", "types"} and answers 0; words are ignored.
Outcome get_animations(Words args);

}  // namespace accel::niriconfig
