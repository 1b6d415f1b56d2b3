// `nexil cli runtime-maintenance`: the setup script's upkeep of the
// installed runtime (write, reconcile, orphans, clean, modifications).
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> runtimeMaintenanceWord(Args words);

}  // namespace nexil::cmd
