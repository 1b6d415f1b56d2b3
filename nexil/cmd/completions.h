// Tab completion: `nexil completions` prints or installs the completion
// scripts, and `nexil __complete <shell> -- <words>` answers them.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> completionsWord(Args words);
// __complete
std::optional<int> completeWord(Args words);

}  // namespace nexil::cmd
