// `nexil cli compositor-policy …`: the setup script's reads and writes of
// the compositor choice, the Hyprland wish and Jay's configuration.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> compositorPolicyWord(Args words);

}  // namespace nexil::cmd
