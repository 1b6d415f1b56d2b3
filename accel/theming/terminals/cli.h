// `nexil-accel terminals` (also `generate-terminal-configs` and the
// program name `generate_terminal_configs`): the theming script's options,
// its error texts and exit codes.
#pragma once

#include <span>
#include <string>

namespace accel::terminals {

int run_cli(std::span<const std::string> args);

}  // namespace accel::terminals
