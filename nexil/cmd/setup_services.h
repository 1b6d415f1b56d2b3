// `nexil cli setup-services …`: the session's system-wide changes for the
// setup script.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> setupServicesWord(Args words);

}  // namespace nexil::cmd
