// `nexil cli cli-stage prepare|activate`: the setup script's two phases of
// replacing the nexil executable it is running.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> cliStageWord(Args words);

}  // namespace nexil::cmd
