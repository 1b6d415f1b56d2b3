// `nexil browser [-c PATH] [--] [url…]`: the browser the shell is set to
// use, else xdg-open.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> browserWord(Args words);

// The arguments after the word.
int runBrowser(Args args);

}  // namespace nexil::cmd
