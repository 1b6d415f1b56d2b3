/*
 * Runs the command listing with no arguments, whatever words came.
 */
#include "nexil/cmd/commands.h"

#include "nexil/cli/commands_json.h"

namespace nexil::cmd {

std::optional<int> commandsWord(Args) { return cli::RunCommands({}); }

}  // namespace nexil::cmd
