// `nexil cleanup-orphans`: the sweep of what a dead shell left behind, run
// alone (the shell's unit runs it once the shell has stopped).
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

// Only without further arguments; otherwise it declines.
std::optional<int> cleanupOrphansWord(Args words);

// Always 0: stopping the unit must never fail on it.
int runCleanupOrphans();

}  // namespace nexil::cmd
