// `nexil cli restart-verify --probe|SECONDS`: the setup script's restart
// of the supervised shell, verified against the new instance's log.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> restartVerifyWord(Args words);

}  // namespace nexil::cmd
