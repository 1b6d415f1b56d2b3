// `nexil browser [-c PATH] [--] [url…]`: the browser the shell is set to
// use, else xdg-open.
#pragma once

#include "nexil/cmd/common.h"

namespace nexil::cmd {

int runBrowser(Args args);

}  // namespace nexil::cmd
