// `nexil cli dependency-provider …`: the distribution, the state of
// packages and package commands run as root, for the setup script.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> dependencyProviderWord(Args words);

}  // namespace nexil::cmd
