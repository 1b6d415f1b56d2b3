// `nexil cli setup-groups DISTRO true|false`: the user's system groups for
// the setup script.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> setupGroupsWord(Args words);

}  // namespace nexil::cmd
