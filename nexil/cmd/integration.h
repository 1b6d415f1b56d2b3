// `nexil cli integration …`: the setup script's launcher, desktop entry,
// hook, font and profile work.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> integrationWord(Args words);

}  // namespace nexil::cmd
