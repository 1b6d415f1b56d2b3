// `nexil cli compositor-package …`: the compositor package helper of the
// setup script.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> compositorPackageWord(Args words);

}  // namespace nexil::cmd
