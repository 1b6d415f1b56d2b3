// `nexil cli setup-super enable|disable MODE DIR`: the setup script's
// helper that installs or removes the Super-tap daemon's service.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> setupSuperWord(Args words);

}  // namespace nexil::cmd
