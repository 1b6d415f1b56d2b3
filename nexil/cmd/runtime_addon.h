// `nexil cli runtime-addon`: the setup script's installer of an optional
// add-on of the pinned shell runtime, from a pin file.
#pragma once

#include <optional>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// 0 installed (or there already); 25 when the artifact could not be
// downloaded or verified; 1 for another failure; 2 for wrong words.
int runRuntimeAddon(Args words);
std::optional<int> runtimeAddonWord(Args words);

}  // namespace nexil::cmd
