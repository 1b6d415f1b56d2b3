// `nexil cli snapshot`: the setup script creates and lists the snapshots
// of the installation.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> snapshotWord(Args words);

}  // namespace nexil::cmd
