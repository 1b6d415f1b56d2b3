// Handing `setup`, `reinstall`, `uninstall` and a non-interactive `install`
// over to the payload's own setup script. These never return.
#pragma once

#include <string>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// Reads leading `-c`/`--config PATH` options, puts `word` (when not empty)
// in front of the rest and runs the setup script with them.
[[noreturn]] void runSetupCommand(const std::string& word, Args args);

// Replaces the program with ./setup in the payload directory.
[[noreturn]] void runSetup(Args args, const std::string& configPath);

}  // namespace nexil::cmd
