// `nexil cli setup-supervisor MODE DISTRO INPUT`: the setup script's
// helper that puts the user's session supervisor in order.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> setupSupervisorWord(Args words);

}  // namespace nexil::cmd
