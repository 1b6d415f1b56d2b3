// `nexil __commands`: the help groups' commands as JSON, for the completion
// scripts and the shell.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

// Arguments are ignored.
std::optional<int> commandsWord(Args words);

}  // namespace nexil::cmd
