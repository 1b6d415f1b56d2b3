// `niri-config set SECTION KEY VALUE`: the one entry through which the
// settings pages change niri one value at a time. Each key of a section
// maps to one text edit of one block of the section's file, made by the
// KDL engine; the result goes through the validated write (blur's layer
// rules are written as they are).
#pragma once

#include "accel/niriconfig/cli.h"

namespace accel::niriconfig {

Outcome set(Words args);

}  // namespace accel::niriconfig
