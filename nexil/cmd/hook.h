// `nexil hook bash|zsh|fish [--after SECONDS]` prints the hook script that
// gives long commands typed in that shell a live notification; the hidden
// `nexil __hook watch …` is the watcher each command starts.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> hookWord(Args words);
std::optional<int> hookWatchWord(Args words);

// The `hook` command on the words after it.
int runHook(Args args);

}  // namespace nexil::cmd
