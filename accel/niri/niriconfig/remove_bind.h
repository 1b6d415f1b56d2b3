// Disabling one keybinding: its lines, and its description comment above
// it, become comment lines, so the binds editor can offer it again later.
#pragma once

#include "accel/niri/niriconfig/cli.h"

namespace accel::niriconfig {

// `remove-bind KEY_COMBO`: comments out the active bind of that
// combination in the binds block and writes the file once niri accepts
// it; words after the combination are ignored.
Outcome remove_bind(Words args);

}  // namespace accel::niriconfig
