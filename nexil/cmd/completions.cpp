/*
 * Drops the command word and passes the rest to the completion code, returning its exit code.
 */
#include "nexil/cmd/completions.h"

#include "nexil/complete/commands.h"

namespace nexil::cmd {

std::optional<int> completionsWord(Args words) { return complete::RunCompletions(words.subspan(1)); }

std::optional<int> completeWord(Args words) { return complete::RunComplete(words.subspan(1)); }

}  // namespace nexil::cmd
