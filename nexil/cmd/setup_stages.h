// `nexil cli setup-stages`: the setup script asks which install stages to
// run, which kind of update to do, and records its update status.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> setupStagesWord(Args words);

}  // namespace nexil::cmd
