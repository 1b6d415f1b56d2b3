// `niri-config get-layout`: gaps, column behaviour, the border, focus
// ring and shadow, the struts and the overview zoom, every key reported
// with niri's default where the configuration does not set it.
#pragma once

#include "accel/niri/niriconfig/cli.h"

namespace accel::niriconfig {

// Prints the layout document and answers 0; words are ignored.
Outcome get_layout(Words args);

}  // namespace accel::niriconfig
