// `nexil cli widgets ...`: the running shell's way to its desktop widgets
// (nexil/hub/widgets.h); its own code answers `--probe`.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> widgetsWord(Args words);

}  // namespace nexil::cmd
