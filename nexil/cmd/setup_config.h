// `nexil cli setup-config <action> …`: the versioned helper through which
// the shell's setup script does its first-run configuration, one action a
// step.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> setupConfigWord(Args words);

}  // namespace nexil::cmd
