// `nexil cli install-conflicts [--probe | disable UNIT]`: the other shells,
// bars and daemons in the shell's way, for the setup script, which may
// switch one of their services off through it.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> installConflictsWord(Args words);

}  // namespace nexil::cmd
