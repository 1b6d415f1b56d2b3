// `nexil deps plan|install`: the dependency plan of the installed shell.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> depsWord(Args words);

}  // namespace nexil::cmd
