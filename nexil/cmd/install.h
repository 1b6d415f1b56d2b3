// `nexil install`: on a terminal the guided installer; otherwise the
// payload's setup script with every argument from `install` on.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> installWord(Args words);

// The guided install with the words after `install`.
int installerMain(Args words);

}  // namespace nexil::cmd
