// `nexil cli runtime-bundle ACTION PINFILE [ARGUMENT]`: the setup script's
// helper for the prebuilt parts.
#pragma once

#include <optional>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

std::optional<int> runtimeBundleWord(Args words);

}  // namespace nexil::cmd
