// Help, the entry's step before the command words: no arguments, `help`,
// `--help` or `-h` first, or `--help`/`-h` last with no option before it
// show the page of the command tree the words name.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

// Takes every argument, not only those from a word on; declines when the
// arguments do not ask for help or name no page.
std::optional<int> helpWord(Args args);

}  // namespace nexil::cmd
